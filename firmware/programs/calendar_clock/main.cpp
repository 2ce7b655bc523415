// calendar_clock: a clock with a calendar on the 16x2 display. The RTC counts
// seconds from the watch crystal, starting at 12:00:00 on 2019-01-01 after
// every reset; each second event toggles PB8 and shows time and date
// (clock_screen.cpp). The main loop toggles PB15 after every HAL_Delay(1000).
//
// The second interrupt is live from inside MX_RTC_Init, and after a warm reset
// it may come at any point of the start-up. Until main has written the
// start-up screen the interrupt leaves the display alone; an update it left
// out is made up for by pending the interrupt once main hands the display
// over (clock_screen_start), so the first second event still shows 12:00:01.
#include "main.h"

#include "clock_screen.h"
#include "gpio.h"
#include "lcd_hd44780_lib.h"
#include "rtc.h"

int main(void) {
    HAL_Init();
    SystemClock_Config();
    MX_GPIO_Init();
    MX_RTC_Init();
    LCD_Initialize();
    clock_screen_start();

    // The toggle is one BSRR store naming PB15 only (HAL_GPIO_TogglePin), so
    // a second event between its ODR read and its store cannot lose PB8's
    // change, nor can the callback's toggle undo this one.
    for (;;) {
        HAL_Delay(1000);
        HAL_GPIO_TogglePin(GPIOB, GPIO_PIN_15);
    }
}

extern "C" void HAL_RTCEx_RTCEventCallback(RTC_HandleTypeDef* hrtc) {
    (void)hrtc;  // the chip has one RTC
    HAL_GPIO_TogglePin(GPIOB, GPIO_PIN_8);
}
