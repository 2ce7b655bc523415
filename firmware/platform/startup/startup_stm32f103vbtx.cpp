// Start-up code of the STM32F103VB: vector table, reset hand-off, default handler.
//
// The core loads the stack pointer from word 0 and enters Reset_Handler, which
// prepares RAM before any C++ code of the image runs. Every exception name is
// a weak alias of Default_Handler; a function of the same name elsewhere in
// the image takes its slot.
#include <cstdint>

extern "C" {

// Link symbols of the memory layout (linker script).
extern const uint32_t _sidata[];  // load image of .data in flash
extern uint32_t _sdata[];
extern uint32_t _edata[];
extern uint32_t _sbss[];
extern uint32_t _ebss[];
extern const char _estack[];

void SystemInit(void);
void __libc_init_array(void);

void Default_Handler(void);
void Reset_Handler(void);

}  // extern "C"

int main();

#define WEAK_ALIAS __attribute__((weak, alias("Default_Handler")))

extern "C" {

void NMI_Handler(void) WEAK_ALIAS;
void HardFault_Handler(void) WEAK_ALIAS;
void MemManage_Handler(void) WEAK_ALIAS;
void BusFault_Handler(void) WEAK_ALIAS;
void UsageFault_Handler(void) WEAK_ALIAS;
void SVC_Handler(void) WEAK_ALIAS;
void DebugMon_Handler(void) WEAK_ALIAS;
void PendSV_Handler(void) WEAK_ALIAS;
void SysTick_Handler(void) WEAK_ALIAS;

void WWDG_IRQHandler(void) WEAK_ALIAS;
void PVD_IRQHandler(void) WEAK_ALIAS;
void TAMPER_IRQHandler(void) WEAK_ALIAS;
void RTC_IRQHandler(void) WEAK_ALIAS;
void FLASH_IRQHandler(void) WEAK_ALIAS;
void RCC_IRQHandler(void) WEAK_ALIAS;
void EXTI0_IRQHandler(void) WEAK_ALIAS;
void EXTI1_IRQHandler(void) WEAK_ALIAS;
void EXTI2_IRQHandler(void) WEAK_ALIAS;
void EXTI3_IRQHandler(void) WEAK_ALIAS;
void EXTI4_IRQHandler(void) WEAK_ALIAS;
void DMA1_Channel1_IRQHandler(void) WEAK_ALIAS;
void DMA1_Channel2_IRQHandler(void) WEAK_ALIAS;
void DMA1_Channel3_IRQHandler(void) WEAK_ALIAS;
void DMA1_Channel4_IRQHandler(void) WEAK_ALIAS;
void DMA1_Channel5_IRQHandler(void) WEAK_ALIAS;
void DMA1_Channel6_IRQHandler(void) WEAK_ALIAS;
void DMA1_Channel7_IRQHandler(void) WEAK_ALIAS;
void ADC1_2_IRQHandler(void) WEAK_ALIAS;
void USB_HP_CAN1_TX_IRQHandler(void) WEAK_ALIAS;
void USB_LP_CAN1_RX0_IRQHandler(void) WEAK_ALIAS;
void CAN1_RX1_IRQHandler(void) WEAK_ALIAS;
void CAN1_SCE_IRQHandler(void) WEAK_ALIAS;
void EXTI9_5_IRQHandler(void) WEAK_ALIAS;
void TIM1_BRK_IRQHandler(void) WEAK_ALIAS;
void TIM1_UP_IRQHandler(void) WEAK_ALIAS;
void TIM1_TRG_COM_IRQHandler(void) WEAK_ALIAS;
void TIM1_CC_IRQHandler(void) WEAK_ALIAS;
void TIM2_IRQHandler(void) WEAK_ALIAS;
void TIM3_IRQHandler(void) WEAK_ALIAS;
void TIM4_IRQHandler(void) WEAK_ALIAS;
void I2C1_EV_IRQHandler(void) WEAK_ALIAS;
void I2C1_ER_IRQHandler(void) WEAK_ALIAS;
void I2C2_EV_IRQHandler(void) WEAK_ALIAS;
void I2C2_ER_IRQHandler(void) WEAK_ALIAS;
void SPI1_IRQHandler(void) WEAK_ALIAS;
void SPI2_IRQHandler(void) WEAK_ALIAS;
void USART1_IRQHandler(void) WEAK_ALIAS;
void USART2_IRQHandler(void) WEAK_ALIAS;
void USART3_IRQHandler(void) WEAK_ALIAS;
void EXTI15_10_IRQHandler(void) WEAK_ALIAS;
void RTC_Alarm_IRQHandler(void) WEAK_ALIAS;
void USBWakeUp_IRQHandler(void) WEAK_ALIAS;

}  // extern "C"

namespace {

using Handler = void (*)(void);

struct VectorTable {
    const void* initial_stack;  // word 0
    Handler core[15];           // words 1..15: reset and the core exceptions
    Handler peripheral[43];     // words 16..58: interrupt n in word 16 + n
    uint32_t unused[7];         // words 59..65
    uint32_t boot_ram;          // word 66
};
static_assert(sizeof(VectorTable) == 67 * 4);

// Constant value of the last word, expected there by the chip's boot loader.
constexpr uint32_t kBootRam = 0xF108F85Fu;

}  // namespace

extern "C" __attribute__((section(".isr_vector"), used)) constinit const VectorTable vector_table = {
    _estack,
    {
        Reset_Handler, NMI_Handler, HardFault_Handler, MemManage_Handler, BusFault_Handler, UsageFault_Handler,
        nullptr, nullptr, nullptr, nullptr,  // reserved
        SVC_Handler, DebugMon_Handler,
        nullptr,  // reserved
        PendSV_Handler, SysTick_Handler,
    },
    {
        WWDG_IRQHandler, PVD_IRQHandler, TAMPER_IRQHandler, RTC_IRQHandler, FLASH_IRQHandler, RCC_IRQHandler,
        EXTI0_IRQHandler, EXTI1_IRQHandler, EXTI2_IRQHandler, EXTI3_IRQHandler, EXTI4_IRQHandler,
        DMA1_Channel1_IRQHandler, DMA1_Channel2_IRQHandler, DMA1_Channel3_IRQHandler, DMA1_Channel4_IRQHandler,
        DMA1_Channel5_IRQHandler, DMA1_Channel6_IRQHandler, DMA1_Channel7_IRQHandler,
        ADC1_2_IRQHandler, USB_HP_CAN1_TX_IRQHandler, USB_LP_CAN1_RX0_IRQHandler, CAN1_RX1_IRQHandler,
        CAN1_SCE_IRQHandler, EXTI9_5_IRQHandler,
        TIM1_BRK_IRQHandler, TIM1_UP_IRQHandler, TIM1_TRG_COM_IRQHandler, TIM1_CC_IRQHandler,
        TIM2_IRQHandler, TIM3_IRQHandler, TIM4_IRQHandler,
        I2C1_EV_IRQHandler, I2C1_ER_IRQHandler, I2C2_EV_IRQHandler, I2C2_ER_IRQHandler,
        SPI1_IRQHandler, SPI2_IRQHandler, USART1_IRQHandler, USART2_IRQHandler, USART3_IRQHandler,
        EXTI15_10_IRQHandler, RTC_Alarm_IRQHandler, USBWakeUp_IRQHandler,
    },
    {},
    kBootRam,
};

// An interrupt without a handler of its own stays here, at its priority.
extern "C" void Default_Handler(void) {
    for (;;) {
    }
}

// Runs on the stack the core loaded from word 0 and does not touch SP.
// The loops move whole words in ascending order; the attribute keeps the
// compiler from turning them into library calls.
extern "C" __attribute__((optimize("no-tree-loop-distribute-patterns"))) void Reset_Handler(void) {
    const uint32_t* src = _sidata;
    for (uint32_t* dst = _sdata; dst < _edata; ++dst, ++src) *dst = *src;
    for (uint32_t* dst = _sbss; dst < _ebss; ++dst) *dst = 0u;

    SystemInit();
    __libc_init_array();
    main();
    for (;;) {
    }
}
