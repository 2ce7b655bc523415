// What a program chooses in the RTC set-up. A program defines
// `program::rtc` of this type and lists RTC with its priority pair in its
// row's interrupts, which gives it the board's RTC_IRQHandler.
#pragma once

namespace rtc_setup {

enum class Variant {
    second_event,  // the second interrupt only; counter and date left alone
    calendar,      // plus the start time 12:00:00 and the start date 2019-01-01
};

struct Config {
    Variant variant = Variant::second_event;
    // Run by RTC_IRQHandler after the HAL's interrupt routine, on every
    // entry; nullptr: the handler does nothing else.
    void (*after_event)() = nullptr;

    constexpr bool has_after_event() const { return after_event != nullptr; }
};

}  // namespace rtc_setup
