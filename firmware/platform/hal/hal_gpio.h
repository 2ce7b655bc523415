// General-purpose pins and their external interrupt lines.
#pragma once

#include "hal/hal_def.h"

// Gives the GPIO driver and its callers a shared vocabulary: a configuration record, pin masks,
// mode words and the C-linkage entry points. A caller fills the record, passes it with a port to
// the init call, then reads, writes or toggles pins by mask. Interrupt handling takes only a pin
// mask and no port, so the pin number alone identifies the line there.
struct GPIO_InitTypeDef {
    uint32_t Pin;    // mask of GPIO_PIN_x
    uint32_t Mode;   // GPIO_MODE_x
    uint32_t Pull;   // GPIO_NOPULL, GPIO_PULLUP, GPIO_PULLDOWN (inputs only)
    uint32_t Speed;  // GPIO_SPEED_FREQ_x (outputs only)
};

enum GPIO_PinState : uint32_t {
    GPIO_PIN_RESET = 0u,
    GPIO_PIN_SET = 1u,
};

// One bit per pin, so masks combine with OR: GPIO_PIN_3 | GPIO_PIN_5 is 0x0028. Pass the mask, not
// the pin number.
inline constexpr uint16_t GPIO_PIN_0 = 0x0001;
inline constexpr uint16_t GPIO_PIN_1 = 0x0002;
inline constexpr uint16_t GPIO_PIN_2 = 0x0004;
inline constexpr uint16_t GPIO_PIN_3 = 0x0008;
inline constexpr uint16_t GPIO_PIN_4 = 0x0010;
inline constexpr uint16_t GPIO_PIN_5 = 0x0020;
inline constexpr uint16_t GPIO_PIN_6 = 0x0040;
inline constexpr uint16_t GPIO_PIN_7 = 0x0080;
inline constexpr uint16_t GPIO_PIN_8 = 0x0100;
inline constexpr uint16_t GPIO_PIN_9 = 0x0200;
inline constexpr uint16_t GPIO_PIN_10 = 0x0400;
inline constexpr uint16_t GPIO_PIN_11 = 0x0800;
inline constexpr uint16_t GPIO_PIN_12 = 0x1000;
inline constexpr uint16_t GPIO_PIN_13 = 0x2000;
inline constexpr uint16_t GPIO_PIN_14 = 0x4000;
inline constexpr uint16_t GPIO_PIN_15 = 0x8000;
inline constexpr uint16_t GPIO_PIN_All = 0xFFFF;

// Mode word: the low byte selects the pin function (bit 4 = open drain),
// bits 16..21 and 28 describe the external-interrupt line.
inline constexpr uint32_t GPIO_MODE_INPUT = 0x00000000u;
inline constexpr uint32_t GPIO_MODE_OUTPUT_PP = 0x00000001u;
// The push-pull value 0x01 with bit 4 added; GPIO_MODE_AF_OD is built from 0x02 in the same way.
inline constexpr uint32_t GPIO_MODE_OUTPUT_OD = 0x00000011u;
inline constexpr uint32_t GPIO_MODE_AF_PP = 0x00000002u;
inline constexpr uint32_t GPIO_MODE_AF_OD = 0x00000012u;
inline constexpr uint32_t GPIO_MODE_ANALOG = 0x00000003u;
// Bit 16 asks for an interrupt and bit 17 for an event; bit 20 picks the rising edge and bit 21
// the falling one, so 0x1031 in the upper half means an interrupt on both. The low byte stays 0,
// which keeps the pin an input.
inline constexpr uint32_t GPIO_MODE_IT_RISING = 0x10110000u;
inline constexpr uint32_t GPIO_MODE_IT_FALLING = 0x10210000u;
inline constexpr uint32_t GPIO_MODE_IT_RISING_FALLING = 0x10310000u;
inline constexpr uint32_t GPIO_MODE_EVT_RISING = 0x10120000u;
inline constexpr uint32_t GPIO_MODE_EVT_FALLING = 0x10220000u;

inline constexpr uint32_t GPIO_NOPULL = 0u;
inline constexpr uint32_t GPIO_PULLUP = 1u;
inline constexpr uint32_t GPIO_PULLDOWN = 2u;

// Values are the pin's MODE bits: 2 MHz, 10 MHz, 50 MHz edge rate.
inline constexpr uint32_t GPIO_SPEED_FREQ_LOW = 2u;
// The numbers do not follow the speed (LOW is 2, MEDIUM is 1), so never compare them to find the
// faster setting.
inline constexpr uint32_t GPIO_SPEED_FREQ_MEDIUM = 1u;
inline constexpr uint32_t GPIO_SPEED_FREQ_HIGH = 3u;

extern "C" {
void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* GPIO_Init);
GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin);
void HAL_GPIO_WritePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState);
void HAL_GPIO_TogglePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin);
void HAL_GPIO_EXTI_IRQHandler(uint16_t GPIO_Pin);
void HAL_GPIO_EXTI_Callback(uint16_t GPIO_Pin);
}
