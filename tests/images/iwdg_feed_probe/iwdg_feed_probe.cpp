// iwdg_feed_probe: starts the independent watchdog with a 100 ms timeout and
// feeds it every 50 ms for ever, so it never resets the chip.
//
// What the host observes:
// - Pin marker: PB8 toggles at each feed.
// - Named results (RAM):
//     boot_csr   RCC CSR at the start of main (the flags then cleared)
//     feeds      reloads so far
#include <cstdint>

#include "gpio.h"
#include "main.h"
#include "iwdg_probe.h"

extern "C" {
__attribute__((used)) volatile uint32_t boot_csr;
__attribute__((used)) volatile uint32_t feeds;
}

int main(void) {
    HAL_Init();
    SystemClock_Config();
    MX_GPIO_Init();

    boot_csr = RCC->CSR;
    RCC->CSR |= RCC_CSR_RMVF;
    iwdg_probe::start();
    for (;;) {
        HAL_Delay(50);
        IWDG->KR = IWDG_KEY_RELOAD;
        feeds = feeds + 1;
        GPIOB->ODR ^= GPIO_PIN_8;
    }
}
