// Clock registers to their reset state and the vector table base.
#include "clock_rates.h"
#include "hal/hal.h"

namespace {
constexpr uint32_t VECT_TAB_OFFSET = 0x0u;
}

extern "C" {

// Already the target value: the tick is computed from it before the clock
// switch as well, which makes the early ticks 9 ms long at 8 MHz.
uint32_t SystemCoreClock = board::clock::kHclk;

// Runs from Reset_Handler after RAM is set up, before any constructor.
void SystemInit(void) {
    RCC->CR |= RCC_CR_HSION;
    RCC->CFGR &= 0xF8FF0000u;  // SW, HPRE, PPRE1, PPRE2, ADCPRE, MCO
    RCC->CR &= 0xFEF6FFFFu;    // HSEON, CSSON, PLLON
    RCC->CR &= ~RCC_CR_HSEBYP;
    RCC->CFGR &= 0xFF80FFFFu;  // PLLSRC, PLLXTPRE, PLLMULL, USBPRE
    RCC->CIR = 0x009F0000u;    // clock interrupts off, their flags cleared
    SCB->VTOR = FLASH_BASE | VECT_TAB_OFFSET;
}

}  // extern "C"
