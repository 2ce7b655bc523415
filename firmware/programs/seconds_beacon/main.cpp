// seconds_beacon: every RTC second event, timed by the 32.768 kHz crystal,
// toggles PB8; the main loop toggles PB15 after every HAL_Delay(1000), timed
// by the 1 ms tick from the 8 MHz crystal. The two drift apart slowly.
#include "main.h"

#include "gpio.h"
#include "rtc.h"

int main(void) {
    HAL_Init();
    SystemClock_Config();
    MX_GPIO_Init();
    MX_RTC_Init();

    // Both toggles are single BSRR stores of their own pin, so a second event
    // between this loop's read of ODR and its store cannot be undone.
    for (;;) {
        HAL_Delay(1000);
        HAL_GPIO_TogglePin(GPIOB, GPIO_PIN_15);
    }
}

extern "C" void HAL_RTCEx_RTCEventCallback(RTC_HandleTypeDef* hrtc) {
    (void)hrtc;  // the chip has one RTC
    HAL_GPIO_TogglePin(GPIOB, GPIO_PIN_8);
}
