// rtc_overflow_probe: the second event that comes with the counter's
// overflow goes to HAL_RTCEx_RTCEventErrorCallback, not to the program's
// callback; HAL_RTC_GetTime refuses to read while the overflow flag is set,
// leaving the caller's record alone; HAL_RTCEx_SetSecond_IT on a locked
// handle refuses and changes nothing.
//
// Sequence: MX_RTC_Init as the programs run it; second interrupt off, the
// locked-handle call, counter written to 0xFFFFFFFE, second interrupt on
// again. The three seconds that follow end the counts 0xFFFFFFFE (normal),
// 0xFFFFFFFF with the overflow flag (error) and 0 (normal). Then the second
// interrupt is switched off, the counter written to 0xFFFFFFFF again and the
// probe waits for the overflow flag before calling HAL_RTC_GetTime.
//
// Pin markers: PB8 toggles in the event callback, PB9 in the error callback.
// What the host observes in `probe_results` (RAM): the words of results.h.
#include <cstdint>

#include "gpio.h"
#include "main.h"
#include "results.h"

using namespace rtc_overflow_probe;
#include "rtc.h"
#include "rtc_probe.h"

extern "C" {
__attribute__((used)) volatile uint32_t probe_results[kWords];
}

namespace {

volatile uint32_t calls = 0;

void record(uint32_t kind) {
    const uint32_t n = calls;
    if (n < kRecordedCallbacks) {
        probe_results[kCallbackCounter + n] = probe::read_counter();
        probe_results[kCallbackKind + n] = kind;
        probe_results[kCallbackCrl + n] = RTC->CRL;
    }
    calls = n + 1;
}

}  // namespace

extern "C" {

void HAL_RTCEx_RTCEventCallback(RTC_HandleTypeDef* rtc) {
    (void)rtc;
    record(kEvent);
    HAL_GPIO_TogglePin(GPIOB, GPIO_PIN_8);
}

void HAL_RTCEx_RTCEventErrorCallback(RTC_HandleTypeDef* rtc) {
    (void)rtc;
    record(kError);
    HAL_GPIO_TogglePin(GPIOB, GPIO_PIN_9);
}
}

int main(void) {
    HAL_Init();
    SystemClock_Config();
    MX_GPIO_Init();
    MX_RTC_Init();
    probe_results[kInitState] = hrtc.State;

    HAL_RTCEx_DeactivateSecond(&hrtc);
    hrtc.Lock = HAL_LOCKED;  // as if another HAL call held the handle
    probe_results[kLockedStatus] = HAL_RTCEx_SetSecond_IT(&hrtc);
    probe_results[kCrhAfterLocked] = RTC->CRH;
    hrtc.Lock = HAL_UNLOCKED;

    probe::write_counter(0xFFFFFFFEu);
    HAL_RTCEx_SetSecond_IT(&hrtc);
    while (calls < 2) {
    }
    probe_results[kStateAfterError] = hrtc.State;
    probe_results[kCrlAfterError] = RTC->CRL;
    while (calls < kRecordedCallbacks) {
    }
    probe_results[kStateAfterNext] = hrtc.State;

    HAL_RTCEx_DeactivateSecond(&hrtc);
    probe::write_counter(0xFFFFFFFFu);
    while ((RTC->CRL & RTC_CRL_OWF) == 0u) {
    }
    RTC_TimeTypeDef time = {0xA5, 0xA5, 0xA5};
    probe_results[kGetTimeStatus] = HAL_RTC_GetTime(&hrtc, &time, RTC_FORMAT_BIN);
    probe_results[kGetTimeRecord] = (uint32_t{time.Hours} << 16) | (uint32_t{time.Minutes} << 8) | time.Seconds;

    probe_results[kDoneWord] = probe::kDone;
    for (;;) {
    }
}
