// What a program chooses in the board foundation. Each program folder has a
// program_config.h that defines `program::board` (a Config, stating only what
// differs from the defaults below). Its interrupts are not stated there: the
// build writes them from the program's row into board_interrupts.h, the
// default of `interrupts` below and one BOARD_IRQ_<NAME> macro each
// (BOARD_IRQ_TIM1_UP, BOARD_IRQ_TIM1_CC, BOARD_IRQ_TIM2, BOARD_IRQ_EXTI0,
// BOARD_IRQ_RTC), which puts that vector handler into stm32f1xx_it.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "hal/hal_cortex.h"
#include "hal/hal_gpio.h"
#include "board_interrupts.h"

namespace board {

// Not constexpr: reaching it while a configuration is evaluated stops the build.
void invalid_configuration();

// Up to N entries of a program's table, written as a braced list.
template <typename T, std::size_t N>
class FixedList {
public:
    constexpr FixedList() = default;
    constexpr FixedList(std::initializer_list<T> entries) {
        if (entries.size() > N) invalid_configuration();
        for (const T& e : entries) items_[count_++] = e;
    }
    constexpr const T* begin() const { return items_; }
    constexpr const T* end() const { return items_ + count_; }
    constexpr std::size_t size() const { return count_; }
    constexpr bool empty() const { return count_ == 0; }

private:
    T items_[N] = {};
    std::size_t count_ = 0;
};

enum class ClockVariant {
    plain,           // 72 MHz from the 8 MHz crystal
    with_rtc_clock,  // the same, plus the watch crystal as RTC clock
};

enum class PortClockOrder {
    c_b_a,
    c_a_b,
};

// One HAL_GPIO_Init call on port A (no pull).
struct PortACall {
    uint16_t pin;
    uint32_t mode;
};

struct PinConfig {
    PortClockOrder clock_order = PortClockOrder::c_b_a;
    uint16_t led_mask = 0xFF00;  // part of PB8..PB15 made push-pull outputs, driven low first
    FixedList<PortACall, 2> port_a = {};  // in call order
};

// A peripheral interrupt the program enables, with its priority pair.
struct InterruptSetting {
    IRQn_Type irq;
    uint32_t preempt;
    uint32_t sub;
};

struct Config {
    ClockVariant clock = ClockVariant::plain;
    bool priority_group_1 = true;  // HAL_MspInit switches to NVIC_PRIORITYGROUP_1
    PinConfig pins = {};
    // Enabled in this order by MX_NVIC_Init (board::set_up_interrupts) or by
    // the peripheral's own set-up: the row's, from board_interrupts.h.
    FixedList<InterruptSetting, 4> interrupts = {BOARD_INTERRUPTS};
};

constexpr bool valid_pins(const PinConfig& p) {
    if (p.led_mask == 0u || (p.led_mask & ~0xFF00u) != 0u) return false;
    for (const PortACall& call : p.port_a) {
        if (call.pin == 0u || (call.pin & ~0x000Fu) != 0u) return false;  // keys PA0..PA3
        if (call.mode != GPIO_MODE_INPUT && call.mode != GPIO_MODE_IT_FALLING) return false;
    }
    return true;
}

// Every pair must be representable under the grouping in force: grouping 1
// has one pre-emption bit and three sub-priority bits, grouping 4 four
// pre-emption bits and none for the sub-priority.
constexpr bool valid_interrupts(const Config& c) {
    uint64_t seen = 0;
    for (const InterruptSetting& s : c.interrupts) {
        if (s.irq < 0 || s.irq > 63) return false;
        const uint64_t bit = uint64_t{1} << s.irq;
        if ((seen & bit) != 0u) return false;
        seen |= bit;
        if (c.priority_group_1 ? (s.preempt > 1u || s.sub > 7u) : (s.preempt > 15u || s.sub != 0u)) return false;
    }
    return true;
}

// Bit n set for each interrupt n the program enables.
constexpr uint64_t interrupt_mask(const Config& c) {
    uint64_t mask = 0;
    for (const InterruptSetting& s : c.interrupts) mask |= uint64_t{1} << s.irq;
    return mask;
}

}  // namespace board
