// calendar_dates_probe: calendar_clock's start-up and clock screen, then the
// RTC set just before each date in the list below; the screen shows each
// roll-over as calendar_clock would.
//
// What the host observes: the display. Case k starts (PB9 toggles) with the
// RTC at `kCases[k]` and lasts 2.5 s, so the screen shows the next second and
// the one after it. PB10 goes high once every case has run.
#include <cstdint>

#include "clock_screen.h"
#include "gpio.h"
#include "lcd_hd44780_lib.h"
#include "main.h"
#include "rtc.h"

namespace {

struct Start {
    uint8_t hours, minutes, seconds;
    uint8_t year, month, date;
};

constexpr Start kCases[] = {
    {9, 5, 6, 19, 1, 1},       // 9:05:07 next
    {23, 59, 58, 19, 1, 31},   // 23:59:59, then 2019-02-01
    {23, 59, 58, 19, 2, 28},   // then 2019-03-01
    {23, 59, 58, 19, 4, 30},   // then 2019-05-01
    {23, 59, 58, 19, 12, 31},  // then 2020-01-01
    {23, 59, 58, 20, 2, 28},   // then 2020-02-29
    {23, 59, 58, 20, 2, 29},   // then 2020-03-01
};

// The interrupt is masked while main sets the RTC: hrtc is the handler's
// from the hand-over on.
void start_at(const Start& s) {
    HAL_NVIC_DisableIRQ(RTC_IRQn);
    RTC_TimeTypeDef time = {};
    time.Hours = s.hours;
    time.Minutes = s.minutes;
    time.Seconds = s.seconds;
    if (HAL_RTC_SetTime(&hrtc, &time, RTC_FORMAT_BIN) != HAL_OK) Error_Handler();
    RTC_DateTypeDef date = {};
    date.Year = s.year;
    date.Month = s.month;
    date.Date = s.date;
    if (HAL_RTC_SetDate(&hrtc, &date, RTC_FORMAT_BIN) != HAL_OK) Error_Handler();
    HAL_NVIC_EnableIRQ(RTC_IRQn);
}

}  // namespace

int main(void) {
    HAL_Init();
    SystemClock_Config();
    MX_GPIO_Init();
    MX_RTC_Init();
    LCD_Initialize();
    clock_screen_start();

    for (const Start& s : kCases) {
        HAL_GPIO_TogglePin(GPIOB, GPIO_PIN_9);
        start_at(s);
        HAL_Delay(2500);
    }
    HAL_GPIO_WritePin(GPIOB, GPIO_PIN_10, GPIO_PIN_SET);
    for (;;) {
    }
}

extern "C" void HAL_RTCEx_RTCEventCallback(RTC_HandleTypeDef* hrtc) {
    (void)hrtc;
    HAL_GPIO_TogglePin(GPIOB, GPIO_PIN_8);
}
