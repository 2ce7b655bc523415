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
// What the host observes in `probe_results` (32-bit words):
//   word 0      hrtc.State after MX_RTC_Init (1: ready)
//   word 1      HAL_RTCEx_SetSecond_IT status on the locked handle
//   word 2      CRH after that call (SECIE must still be 0)
//   word 3..5   counter seen by the 1st, 2nd, 3rd callback (either kind)
//   word 6..8   kind of each: 1 event callback, 2 error callback
//   word 9..11  CRL read in each callback (the flags as the callback saw them)
//   word 12     hrtc.State after the error event
//   word 13     hrtc.State after the event that followed
//   word 14     CRL after the error event was handled
//   word 15     HAL_RTC_GetTime status with the overflow flag set
//   word 16     the record's Hours, Minutes, Seconds packed after that call
//               (each filled with 0xA5 before it)
//   word 17     done marker, 0xD0D0D0D0
#include <cstdint>

#include "gpio.h"
#include "main.h"
#include "rtc.h"
#include "rtc_probe.h"

extern "C" {
__attribute__((used)) volatile uint32_t probe_results[18];
}

namespace {

constexpr uint32_t kEvent = 1, kError = 2;

volatile uint32_t calls = 0;

void record(uint32_t kind) {
    const uint32_t n = calls;
    if (n < 3) {
        probe_results[3 + n] = probe::read_counter();
        probe_results[6 + n] = kind;
        probe_results[9 + n] = RTC->CRL;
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
    probe_results[0] = hrtc.State;

    HAL_RTCEx_DeactivateSecond(&hrtc);
    hrtc.Lock = HAL_LOCKED;  // as if another HAL call held the handle
    probe_results[1] = HAL_RTCEx_SetSecond_IT(&hrtc);
    probe_results[2] = RTC->CRH;
    hrtc.Lock = HAL_UNLOCKED;

    probe::write_counter(0xFFFFFFFEu);
    HAL_RTCEx_SetSecond_IT(&hrtc);
    while (calls < 2) {
    }
    probe_results[12] = hrtc.State;
    probe_results[14] = RTC->CRL;
    while (calls < 3) {
    }
    probe_results[13] = hrtc.State;

    HAL_RTCEx_DeactivateSecond(&hrtc);
    probe::write_counter(0xFFFFFFFFu);
    while ((RTC->CRL & RTC_CRL_OWF) == 0u) {
    }
    RTC_TimeTypeDef time = {0xA5, 0xA5, 0xA5};
    probe_results[15] = HAL_RTC_GetTime(&hrtc, &time, RTC_FORMAT_BIN);
    probe_results[16] = (uint32_t{time.Hours} << 16) | (uint32_t{time.Minutes} << 8) | time.Seconds;

    probe_results[17] = probe::kDone;
    for (;;) {
    }
}
