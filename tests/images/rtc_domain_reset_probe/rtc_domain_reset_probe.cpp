// rtc_domain_reset_probe: a backup domain that already holds another RTC
// clock selection (the internal 40 kHz oscillator) is reset by
// HAL_RCCEx_PeriphCLKConfig, which then keeps the domain's other settings,
// waits for the watch crystal again and selects it.
//
// Before SystemClock_Config the probe selects LSI with the RTC clock on and
// writes a backup data register, as a program built for another clock would
// have left the domain.
//
// What the host observes in `probe_results` (32-bit words):
//   word 0   RCC BDCR before SystemClock_Config
//   word 1   BKP DR1 before
//   word 2   RCC BDCR after SystemClock_Config
//   word 3   BKP DR1 after (0 once the domain was reset)
//   word 4   HAL_RCCEx_GetPeriphCLKFreq(RCC_PERIPHCLK_RTC) after
//   word 5   HAL_RCCEx_PeriphCLKConfig status of a second call, with the
//            domain now holding the LSE
//   word 6   RCC BDCR after that second call
//   word 7   done marker, 0xD0D0D0D0
#include <cstdint>

#include "gpio.h"
#include "main.h"
#include "rtc_probe.h"

namespace {
constexpr uint32_t kMarker = 0xBEEFu;
}

extern "C" {
__attribute__((used)) volatile uint32_t probe_results[8];
}

int main(void) {
    HAL_Init();

    HAL_PWR_EnableBkUpAccess();
    __HAL_RCC_BKP_CLK_ENABLE();
    RCC->BDCR = RCC_RTCCLKSOURCE_LSI | RCC_BDCR_RTCEN;
    BKP->DR[0] = kMarker;
    probe_results[0] = RCC->BDCR;
    probe_results[1] = BKP->DR[0];

    SystemClock_Config();
    MX_GPIO_Init();

    probe_results[2] = RCC->BDCR;
    probe_results[3] = BKP->DR[0];
    probe_results[4] = HAL_RCCEx_GetPeriphCLKFreq(RCC_PERIPHCLK_RTC);

    RCC_PeriphCLKInitTypeDef again = {};
    again.PeriphClockSelection = RCC_PERIPHCLK_RTC;
    again.RTCClockSelection = RCC_RTCCLKSOURCE_LSE;
    probe_results[5] = HAL_RCCEx_PeriphCLKConfig(&again);
    probe_results[6] = RCC->BDCR;

    probe_results[7] = probe::kDone;
    for (;;) {
    }
}
