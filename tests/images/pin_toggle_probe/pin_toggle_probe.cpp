// pin_toggle_probe: after the board set-up, toggles PB8 as fast as the core
// can, with nothing else running: two register stores per pass of a loop that
// never idles. A run of it touches the board harder than any program, so the
// board's memory over a long run of it shows whether anything it keeps grows
// with simulated time.
#include <cstdint>

#include "gpio.h"
#include "main.h"

int main(void) {
    HAL_Init();
    SystemClock_Config();
    MX_GPIO_Init();
    for (;;) {
        GPIOB->BSRR = GPIO_PIN_8;
        GPIOB->BSRR = static_cast<uint32_t>(GPIO_PIN_8) << 16;
    }
}
