// Pin configuration, pin access and external interrupt lines.
#include "hal/hal.h"

namespace {

constexpr uint32_t kFunctionMask = 0x03u;    // input, output, alternate, analog
constexpr uint32_t kOpenDrain = 0x10u;
constexpr uint32_t kExtiLine = 0x10000000u;  // the mode routes an EXTI line
constexpr uint32_t kExtiInterrupt = 0x00010000u;
constexpr uint32_t kExtiEvent = 0x00020000u;
constexpr uint32_t kExtiRising = 0x00100000u;
constexpr uint32_t kExtiFalling = 0x00200000u;

// Pin field of CRL/CRH: CNF in bits 3..2, MODE in bits 1..0.
constexpr uint32_t kCnfAnalog = 0u, kCnfFloating = 1u, kCnfPull = 2u;
constexpr uint32_t kCnfPushPull = 0u, kCnfOpenDrain = 1u, kCnfAltPushPull = 2u, kCnfAltOpenDrain = 3u;

uint32_t pin_field(const GPIO_InitTypeDef& init) {
    const bool open_drain = (init.Mode & kOpenDrain) != 0u;
    switch (init.Mode & kFunctionMask) {
    case 0x01u:  // general-purpose output
        return ((open_drain ? kCnfOpenDrain : kCnfPushPull) << 2) | (init.Speed & 3u);
    case 0x02u:  // alternate function output
        return ((open_drain ? kCnfAltOpenDrain : kCnfAltPushPull) << 2) | (init.Speed & 3u);
    case 0x03u:
        return kCnfAnalog << 2;
    default:  // input, with or without an EXTI line
        return (init.Pull == GPIO_NOPULL ? kCnfFloating : kCnfPull) << 2;
    }
}

uint32_t port_index(const GPIO_TypeDef* port) {
    return (reinterpret_cast<uintptr_t>(port) - GPIOA_BASE) / 0x400u;
}

void set_or_clear(volatile uint32_t& reg, uint32_t bit, bool on) {
    if (on) {
        reg |= bit;
    } else {
        reg &= ~bit;
    }
}

void configure_exti_line(GPIO_TypeDef* port, uint32_t pin, uint32_t mode) {
    __HAL_RCC_AFIO_CLK_ENABLE();
    const uint32_t shift = (pin & 3u) * 4u;
    hal::modify(AFIO->EXTICR[pin >> 2], 0xFu << shift, port_index(port) << shift);

    const uint32_t line = 1u << pin;
    set_or_clear(EXTI->IMR, line, (mode & kExtiInterrupt) != 0u);
    set_or_clear(EXTI->EMR, line, (mode & kExtiEvent) != 0u);
    set_or_clear(EXTI->RTSR, line, (mode & kExtiRising) != 0u);
    set_or_clear(EXTI->FTSR, line, (mode & kExtiFalling) != 0u);
}

}  // namespace

extern "C" {

void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* GPIO_Init) {
    const uint32_t field = pin_field(*GPIO_Init);
    const bool input = (GPIO_Init->Mode & kFunctionMask) == 0u;
    for (uint32_t pin = 0; pin < 16u; ++pin) {
        const uint32_t bit = 1u << pin;
        if ((GPIO_Init->Pin & bit) == 0u) continue;

        volatile uint32_t& cr = pin < 8u ? GPIOx->CRL : GPIOx->CRH;
        const uint32_t shift = (pin & 7u) * 4u;
        hal::modify(cr, 0xFu << shift, field << shift);

        // A pulled input takes its direction from the output latch.
        if (input && GPIO_Init->Pull == GPIO_PULLUP) GPIOx->BSRR = bit;
        if (input && GPIO_Init->Pull == GPIO_PULLDOWN) GPIOx->BSRR = bit << 16;

        if ((GPIO_Init->Mode & kExtiLine) != 0u) configure_exti_line(GPIOx, pin, GPIO_Init->Mode);
    }
}

// The pin read and write stay calls even when the whole image is optimised at
// link time: the display driver's enable pulses and set-up times are the
// durations of these calls, and inlined they come out below the display's
// minimum cycle.
__attribute__((noinline)) GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin) {
    return (GPIOx->IDR & GPIO_Pin) != 0u ? GPIO_PIN_SET : GPIO_PIN_RESET;
}

__attribute__((noinline)) void HAL_GPIO_WritePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState) {
    GPIOx->BSRR = PinState != GPIO_PIN_RESET ? uint32_t{GPIO_Pin} : uint32_t{GPIO_Pin} << 16;
}

// One BSRR store changes only the masked pins, so a concurrent toggle of other pins is never undone.
void HAL_GPIO_TogglePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin) {
    const uint32_t odr = GPIOx->ODR;
    GPIOx->BSRR = ((odr & GPIO_Pin) << 16) | (~odr & GPIO_Pin);
}

// Clears the line's pending bit before the callback, so an edge during the
// callback raises the interrupt again.
void HAL_GPIO_EXTI_IRQHandler(uint16_t GPIO_Pin) {
    if ((EXTI->PR & GPIO_Pin) != 0u) {
        EXTI->PR = GPIO_Pin;  // write 1 to clear
        HAL_GPIO_EXTI_Callback(GPIO_Pin);
    }
}

__attribute__((weak)) void HAL_GPIO_EXTI_Callback(uint16_t GPIO_Pin) { (void)GPIO_Pin; }

}  // extern "C"
