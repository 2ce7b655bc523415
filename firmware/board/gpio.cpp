// LED bank on port B and key pins on port A, from the program's pin table.
#include "gpio.h"

#include "main.h"
#include "program_config.h"

extern "C" void MX_GPIO_Init(void) {
    constexpr board::PinConfig pins = program::board.pins;
    GPIO_InitTypeDef GPIO_InitStruct = {};

    __HAL_RCC_GPIOC_CLK_ENABLE();
    if constexpr (pins.clock_order == board::PortClockOrder::c_b_a) {
        __HAL_RCC_GPIOB_CLK_ENABLE();
        __HAL_RCC_GPIOA_CLK_ENABLE();
    } else {
        __HAL_RCC_GPIOA_CLK_ENABLE();
        __HAL_RCC_GPIOB_CLK_ENABLE();
    }

    // Latch low before the pins become outputs, so none shows a high level.
    HAL_GPIO_WritePin(GPIOB, pins.led_mask, GPIO_PIN_RESET);

    for (const board::PortACall& call : pins.port_a) {
        GPIO_InitStruct.Pin = call.pin;
        GPIO_InitStruct.Mode = call.mode;
        GPIO_InitStruct.Pull = GPIO_NOPULL;
        HAL_GPIO_Init(GPIOA, &GPIO_InitStruct);
    }

    GPIO_InitStruct.Pin = pins.led_mask;
    GPIO_InitStruct.Mode = GPIO_MODE_OUTPUT_PP;
    GPIO_InitStruct.Pull = GPIO_NOPULL;
    GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_LOW;
    HAL_GPIO_Init(GPIOB, &GPIO_InitStruct);
}
