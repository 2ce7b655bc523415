// iwdg_reset_probe: starts the independent watchdog with a 100 ms timeout
// and never feeds it. The watchdog resets the chip; the program starts again,
// finds IWDGRSTF in RCC CSR, clears the reset flags and stays put.
//
// What the host observes:
// - Pin markers: PB8 goes high right after the watchdog's first reload in a
//   boot that no watchdog reset preceded; PB9 goes high in a boot that
//   follows a watchdog reset.
// - Named results (RAM, this boot's):
//     boot_csr          RCC CSR at the start of main
//     csr_after_clear   RCC CSR after RMVF
#include <cstdint>

#include "gpio.h"
#include "main.h"
#include "iwdg_probe.h"

extern "C" {
__attribute__((used)) volatile uint32_t boot_csr;
__attribute__((used)) volatile uint32_t csr_after_clear;
}

int main(void) {
    HAL_Init();
    SystemClock_Config();
    MX_GPIO_Init();

    boot_csr = RCC->CSR;
    RCC->CSR |= RCC_CSR_RMVF;
    csr_after_clear = RCC->CSR;

    if (boot_csr & RCC_CSR_IWDGRSTF) {
        GPIOB->BSRR = GPIO_PIN_9;
    } else {
        iwdg_probe::start();
        GPIOB->BSRR = GPIO_PIN_8;
    }
    for (;;) {
    }
}
