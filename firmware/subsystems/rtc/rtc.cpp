// RTC counting seconds from the watch crystal, with the second interrupt at
// pre-emption priority 1, and in the calendar variant a start time and date.
#include "rtc.h"

#include "interrupts.h"
#include "main.h"
#include "program_config.h"

namespace {

constexpr rtc_setup::Config kConfig = program::rtc;

static_assert(program::board.clock == board::ClockVariant::with_rtc_clock,
              "the RTC set-up needs the clock tree with the watch crystal as RTC clock");
constexpr board::InterruptSetting kRtcInterrupt = board::interrupt_setting(RTC_IRQn);

}  // namespace

extern "C" {

RTC_HandleTypeDef hrtc;

void MX_RTC_Init(void) {
    hrtc.Instance = RTC;
    hrtc.Init.AsynchPrediv = RTC_AUTO_1_SECOND;
    hrtc.Init.OutPut = RTC_OUTPUTSOURCE_ALARM;
    if (HAL_RTC_Init(&hrtc) != HAL_OK) Error_Handler();

    if constexpr (kConfig.variant == rtc_setup::Variant::calendar) {
        RTC_TimeTypeDef sTime = {};
        RTC_DateTypeDef DateToUpdate = {};

        sTime.Hours = 12;
        sTime.Minutes = 0;
        sTime.Seconds = 0;
        if (HAL_RTC_SetTime(&hrtc, &sTime, RTC_FORMAT_BIN) != HAL_OK) Error_Handler();

        DateToUpdate.WeekDay = RTC_WEEKDAY_TUESDAY;
        DateToUpdate.Month = RTC_MONTH_JANUARY;
        DateToUpdate.Date = 1;
        DateToUpdate.Year = 19;
        if (HAL_RTC_SetDate(&hrtc, &DateToUpdate, RTC_FORMAT_BIN) != HAL_OK) Error_Handler();
    }
}

// Runs inside the first HAL_RTC_Init. The second interrupt is live from its
// last step on, before HAL_RTC_Init has synchronised, cleared the flags or
// loaded the prescaler: after a warm reset the RTC is already counting and
// the first event may come at any point of the set-up.
void HAL_RTC_MspInit(RTC_HandleTypeDef* rtcHandle) {
    if (rtcHandle->Instance != RTC) return;
    HAL_PWR_EnableBkUpAccess();
    __HAL_RCC_BKP_CLK_ENABLE();
    __HAL_RCC_RTC_ENABLE();  // from here the RTC counts
    HAL_NVIC_SetPriority(RTC_IRQn, kRtcInterrupt.preempt, kRtcInterrupt.sub);
    HAL_NVIC_EnableIRQ(RTC_IRQn);
    // Cannot be busy: HAL_RTC_Init has just unlocked the handle and nothing
    // else takes its lock during set-up.
    (void)HAL_RTCEx_SetSecond_IT(rtcHandle);
}

}  // extern "C"
