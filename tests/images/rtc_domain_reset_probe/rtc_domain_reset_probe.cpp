// rtc_domain_reset_probe: a backup domain that already holds another RTC
// clock selection (the internal 40 kHz oscillator) is reset by
// HAL_RCCEx_PeriphCLKConfig, which then keeps the domain's other settings,
// waits for the watch crystal again and selects it.
//
// Before SystemClock_Config the probe selects LSI with the RTC clock on and
// writes a backup data register, as a program built for another clock would
// have left the domain.
//
// What the host observes in `probe_results` (RAM): the record of results.h,
// the domain's registers before and after, the RTC clock and a second call.
#include <cstdint>

#include "gpio.h"
#include "main.h"
#include "results.h"
#include "rtc_probe.h"

namespace {
constexpr uint32_t kMarker = 0xBEEFu;
}

extern "C" {
__attribute__((used)) volatile rtc_domain_reset_probe::Results probe_results;
}

int main(void) {
    HAL_Init();

    HAL_PWR_EnableBkUpAccess();
    __HAL_RCC_BKP_CLK_ENABLE();
    RCC->BDCR = RCC_RTCCLKSOURCE_LSI | RCC_BDCR_RTCEN;
    BKP->DR[0] = kMarker;
    probe_results.bdcr_before = RCC->BDCR;
    probe_results.dr1_before = BKP->DR[0];

    SystemClock_Config();
    MX_GPIO_Init();

    probe_results.bdcr_after = RCC->BDCR;
    probe_results.dr1_after = BKP->DR[0];
    probe_results.rtc_clock_hz = HAL_RCCEx_GetPeriphCLKFreq(RCC_PERIPHCLK_RTC);

    RCC_PeriphCLKInitTypeDef again = {};
    again.PeriphClockSelection = RCC_PERIPHCLK_RTC;
    again.RTCClockSelection = RCC_RTCCLKSOURCE_LSE;
    probe_results.second_call_status = HAL_RCCEx_PeriphCLKConfig(&again);
    probe_results.bdcr_after_second_call = RCC->BDCR;

    probe_results.done = probe::kDone;
    for (;;) {
    }
}
