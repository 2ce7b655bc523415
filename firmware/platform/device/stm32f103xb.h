// STM32F103xB device: memory map, interrupt numbers, peripheral register
// blocks and the register bits the HAL and the programs use. Each block is a
// struct whose fields sit at the register offsets of the chip's map.
#pragma once

#include <cstdint>

#define __NVIC_PRIO_BITS 4

enum IRQn_Type : int {
    // Core exceptions, numbered relative to the first peripheral interrupt.
    NonMaskableInt_IRQn = -14,
    HardFault_IRQn = -13,
    MemoryManagement_IRQn = -12,
    BusFault_IRQn = -11,
    UsageFault_IRQn = -10,
    SVCall_IRQn = -5,
    DebugMonitor_IRQn = -4,
    PendSV_IRQn = -2,
    SysTick_IRQn = -1,
    // Peripheral interrupts 0..42; vector word 16 + n.
    WWDG_IRQn = 0,
    PVD_IRQn = 1,
    TAMPER_IRQn = 2,
    RTC_IRQn = 3,
    FLASH_IRQn = 4,
    RCC_IRQn = 5,
    EXTI0_IRQn = 6,
    EXTI1_IRQn = 7,
    EXTI2_IRQn = 8,
    EXTI3_IRQn = 9,
    EXTI4_IRQn = 10,
    DMA1_Channel1_IRQn = 11,
    DMA1_Channel2_IRQn = 12,
    DMA1_Channel3_IRQn = 13,
    DMA1_Channel4_IRQn = 14,
    DMA1_Channel5_IRQn = 15,
    DMA1_Channel6_IRQn = 16,
    DMA1_Channel7_IRQn = 17,
    ADC1_2_IRQn = 18,
    USB_HP_CAN1_TX_IRQn = 19,
    USB_LP_CAN1_RX0_IRQn = 20,
    CAN1_RX1_IRQn = 21,
    CAN1_SCE_IRQn = 22,
    EXTI9_5_IRQn = 23,
    TIM1_BRK_IRQn = 24,
    TIM1_UP_IRQn = 25,
    TIM1_TRG_COM_IRQn = 26,
    TIM1_CC_IRQn = 27,
    TIM2_IRQn = 28,
    TIM3_IRQn = 29,
    TIM4_IRQn = 30,
    I2C1_EV_IRQn = 31,
    I2C1_ER_IRQn = 32,
    I2C2_EV_IRQn = 33,
    I2C2_ER_IRQn = 34,
    SPI1_IRQn = 35,
    SPI2_IRQn = 36,
    USART1_IRQn = 37,
    USART2_IRQn = 38,
    USART3_IRQn = 39,
    EXTI15_10_IRQn = 40,
    RTC_Alarm_IRQn = 41,
    USBWakeUp_IRQn = 42,
};

inline constexpr int DEVICE_IRQ_COUNT = 43;

#include "device/cortex_m3.h"

// ---- Memory map ---------------------------------------------------------
inline constexpr uint32_t FLASH_BASE = 0x08000000u;
inline constexpr uint32_t FLASH_BANK1_END = 0x0801FFFFu;
inline constexpr uint32_t SRAM_BASE = 0x20000000u;
inline constexpr uint32_t PERIPH_BASE = 0x40000000u;
inline constexpr uint32_t APB1PERIPH_BASE = PERIPH_BASE;
inline constexpr uint32_t APB2PERIPH_BASE = PERIPH_BASE + 0x10000u;
inline constexpr uint32_t AHBPERIPH_BASE = PERIPH_BASE + 0x20000u;

inline constexpr uint32_t TIM2_BASE = APB1PERIPH_BASE + 0x0000u;
inline constexpr uint32_t TIM3_BASE = APB1PERIPH_BASE + 0x0400u;
inline constexpr uint32_t TIM4_BASE = APB1PERIPH_BASE + 0x0800u;
inline constexpr uint32_t RTC_BASE = APB1PERIPH_BASE + 0x2800u;
inline constexpr uint32_t IWDG_BASE = APB1PERIPH_BASE + 0x3000u;
inline constexpr uint32_t BKP_BASE = APB1PERIPH_BASE + 0x6C00u;
inline constexpr uint32_t PWR_BASE = APB1PERIPH_BASE + 0x7000u;
inline constexpr uint32_t AFIO_BASE = APB2PERIPH_BASE + 0x0000u;
inline constexpr uint32_t EXTI_BASE = APB2PERIPH_BASE + 0x0400u;
inline constexpr uint32_t GPIOA_BASE = APB2PERIPH_BASE + 0x0800u;
inline constexpr uint32_t GPIOB_BASE = APB2PERIPH_BASE + 0x0C00u;
inline constexpr uint32_t GPIOC_BASE = APB2PERIPH_BASE + 0x1000u;
inline constexpr uint32_t TIM1_BASE = APB2PERIPH_BASE + 0x2C00u;
inline constexpr uint32_t RCC_BASE = AHBPERIPH_BASE + 0x1000u;
inline constexpr uint32_t FLASH_R_BASE = AHBPERIPH_BASE + 0x2000u;
inline constexpr uint32_t DBGMCU_BASE = 0xE0042000u;

// ---- Register blocks ----------------------------------------------------
struct RCC_TypeDef {
    volatile uint32_t CR;        // 0x00
    volatile uint32_t CFGR;      // 0x04
    volatile uint32_t CIR;       // 0x08
    volatile uint32_t APB2RSTR;  // 0x0C
    volatile uint32_t APB1RSTR;  // 0x10
    volatile uint32_t AHBENR;    // 0x14
    volatile uint32_t APB2ENR;   // 0x18
    volatile uint32_t APB1ENR;   // 0x1C
    volatile uint32_t BDCR;      // 0x20
    volatile uint32_t CSR;       // 0x24
};

struct FLASH_TypeDef {
    volatile uint32_t ACR;      // 0x00
    volatile uint32_t KEYR;     // 0x04
    volatile uint32_t OPTKEYR;  // 0x08
    volatile uint32_t SR;       // 0x0C
    volatile uint32_t CR;       // 0x10
    volatile uint32_t AR;       // 0x14
    uint32_t reserved;          // 0x18
    volatile uint32_t OBR;      // 0x1C
    volatile uint32_t WRPR;     // 0x20
};

struct PWR_TypeDef {
    volatile uint32_t CR;   // 0x00
    volatile uint32_t CSR;  // 0x04
};

struct BKP_TypeDef {
    uint32_t reserved0;       // 0x00
    volatile uint32_t DR[10]; // 0x04 DR1..DR10
    volatile uint32_t RTCCR;  // 0x2C
    volatile uint32_t CR;     // 0x30
    volatile uint32_t CSR;    // 0x34
};

struct GPIO_TypeDef {
    volatile uint32_t CRL;   // 0x00 mode/config of pins 0..7, 4 bits each
    volatile uint32_t CRH;   // 0x04 pins 8..15
    volatile uint32_t IDR;   // 0x08
    volatile uint32_t ODR;   // 0x0C
    volatile uint32_t BSRR;  // 0x10 low half sets, high half resets
    volatile uint32_t BRR;   // 0x14
    volatile uint32_t LCKR;  // 0x18
};

struct AFIO_TypeDef {
    volatile uint32_t EVCR;       // 0x00
    volatile uint32_t MAPR;       // 0x04
    volatile uint32_t EXTICR[4];  // 0x08 port selection, 4 bits per line
    uint32_t reserved;            // 0x18
    volatile uint32_t MAPR2;      // 0x1C
};

struct EXTI_TypeDef {
    volatile uint32_t IMR;    // 0x00
    volatile uint32_t EMR;    // 0x04
    volatile uint32_t RTSR;   // 0x08
    volatile uint32_t FTSR;   // 0x0C
    volatile uint32_t SWIER;  // 0x10
    volatile uint32_t PR;     // 0x14 write 1 to clear
};

// One layout for TIM1 (advanced) and TIM2..TIM4 (general purpose); RCR and
// BDTR exist on TIM1 only.
struct TIM_TypeDef {
    volatile uint32_t CR1;    // 0x00
    volatile uint32_t CR2;    // 0x04
    volatile uint32_t SMCR;   // 0x08
    volatile uint32_t DIER;   // 0x0C
    volatile uint32_t SR;     // 0x10 flags clear on writing 0
    volatile uint32_t EGR;    // 0x14
    volatile uint32_t CCMR1;  // 0x18
    volatile uint32_t CCMR2;  // 0x1C
    volatile uint32_t CCER;   // 0x20
    volatile uint32_t CNT;    // 0x24
    volatile uint32_t PSC;    // 0x28
    volatile uint32_t ARR;    // 0x2C
    volatile uint32_t RCR;    // 0x30
    volatile uint32_t CCR1;   // 0x34
    volatile uint32_t CCR2;   // 0x38
    volatile uint32_t CCR3;   // 0x3C
    volatile uint32_t CCR4;   // 0x40
    volatile uint32_t BDTR;   // 0x44
    volatile uint32_t DCR;    // 0x48
    volatile uint32_t DMAR;   // 0x4C
};

struct RTC_TypeDef {
    volatile uint32_t CRH;   // 0x00
    volatile uint32_t CRL;   // 0x04
    volatile uint32_t PRLH;  // 0x08
    volatile uint32_t PRLL;  // 0x0C
    volatile uint32_t DIVH;  // 0x10
    volatile uint32_t DIVL;  // 0x14
    volatile uint32_t CNTH;  // 0x18
    volatile uint32_t CNTL;  // 0x1C
    volatile uint32_t ALRH;  // 0x20
    volatile uint32_t ALRL;  // 0x24
};

struct IWDG_TypeDef {
    volatile uint32_t KR;   // 0x00 keys
    volatile uint32_t PR;   // 0x04 prescaler
    volatile uint32_t RLR;  // 0x08 reload value
    volatile uint32_t SR;   // 0x0C update flags
};

struct DBGMCU_TypeDef {
    volatile uint32_t IDCODE;  // 0x00
    volatile uint32_t CR;      // 0x04
};

static_assert(sizeof(RCC_TypeDef) == 0x28);
static_assert(sizeof(TIM_TypeDef) == 0x50);
static_assert(sizeof(BKP_TypeDef) == 0x38);

#define RCC (reinterpret_cast<RCC_TypeDef*>(RCC_BASE))
#define FLASH (reinterpret_cast<FLASH_TypeDef*>(FLASH_R_BASE))
#define PWR (reinterpret_cast<PWR_TypeDef*>(PWR_BASE))
#define BKP (reinterpret_cast<BKP_TypeDef*>(BKP_BASE))
#define GPIOA (reinterpret_cast<GPIO_TypeDef*>(GPIOA_BASE))
#define GPIOB (reinterpret_cast<GPIO_TypeDef*>(GPIOB_BASE))
#define GPIOC (reinterpret_cast<GPIO_TypeDef*>(GPIOC_BASE))
#define AFIO (reinterpret_cast<AFIO_TypeDef*>(AFIO_BASE))
#define EXTI (reinterpret_cast<EXTI_TypeDef*>(EXTI_BASE))
#define TIM1 (reinterpret_cast<TIM_TypeDef*>(TIM1_BASE))
#define TIM2 (reinterpret_cast<TIM_TypeDef*>(TIM2_BASE))
#define TIM3 (reinterpret_cast<TIM_TypeDef*>(TIM3_BASE))
#define TIM4 (reinterpret_cast<TIM_TypeDef*>(TIM4_BASE))
#define RTC (reinterpret_cast<RTC_TypeDef*>(RTC_BASE))
#define IWDG (reinterpret_cast<IWDG_TypeDef*>(IWDG_BASE))
#define DBGMCU (reinterpret_cast<DBGMCU_TypeDef*>(DBGMCU_BASE))

// ---- RCC ------------------------------------------------------------------
inline constexpr uint32_t RCC_CR_HSION = 1u << 0;
inline constexpr uint32_t RCC_CR_HSIRDY = 1u << 1;
inline constexpr uint32_t RCC_CR_HSITRIM = 0x1Fu << 3;
inline constexpr uint32_t RCC_CR_HSEON = 1u << 16;
inline constexpr uint32_t RCC_CR_HSERDY = 1u << 17;
inline constexpr uint32_t RCC_CR_HSEBYP = 1u << 18;
inline constexpr uint32_t RCC_CR_CSSON = 1u << 19;
inline constexpr uint32_t RCC_CR_PLLON = 1u << 24;
inline constexpr uint32_t RCC_CR_PLLRDY = 1u << 25;

inline constexpr uint32_t RCC_CFGR_SW = 3u << 0;
inline constexpr uint32_t RCC_CFGR_SW_HSI = 0u << 0;
inline constexpr uint32_t RCC_CFGR_SW_HSE = 1u << 0;
inline constexpr uint32_t RCC_CFGR_SW_PLL = 2u << 0;
inline constexpr uint32_t RCC_CFGR_SWS_Pos = 2;
inline constexpr uint32_t RCC_CFGR_SWS = 3u << RCC_CFGR_SWS_Pos;
inline constexpr uint32_t RCC_CFGR_HPRE_Pos = 4;
inline constexpr uint32_t RCC_CFGR_HPRE = 0xFu << RCC_CFGR_HPRE_Pos;
inline constexpr uint32_t RCC_CFGR_PPRE1_Pos = 8;
inline constexpr uint32_t RCC_CFGR_PPRE1 = 7u << RCC_CFGR_PPRE1_Pos;
inline constexpr uint32_t RCC_CFGR_PPRE2_Pos = 11;
inline constexpr uint32_t RCC_CFGR_PPRE2 = 7u << RCC_CFGR_PPRE2_Pos;
inline constexpr uint32_t RCC_CFGR_ADCPRE = 3u << 14;
inline constexpr uint32_t RCC_CFGR_PLLSRC = 1u << 16;
inline constexpr uint32_t RCC_CFGR_PLLXTPRE = 1u << 17;
inline constexpr uint32_t RCC_CFGR_PLLMULL_Pos = 18;
inline constexpr uint32_t RCC_CFGR_PLLMULL = 0xFu << RCC_CFGR_PLLMULL_Pos;
inline constexpr uint32_t RCC_CFGR_USBPRE = 1u << 22;
inline constexpr uint32_t RCC_CFGR_MCO = 7u << 24;

inline constexpr uint32_t RCC_APB2ENR_AFIOEN = 1u << 0;
inline constexpr uint32_t RCC_APB2ENR_IOPAEN = 1u << 2;
inline constexpr uint32_t RCC_APB2ENR_IOPBEN = 1u << 3;
inline constexpr uint32_t RCC_APB2ENR_IOPCEN = 1u << 4;
inline constexpr uint32_t RCC_APB2ENR_TIM1EN = 1u << 11;

inline constexpr uint32_t RCC_APB1ENR_TIM2EN = 1u << 0;
inline constexpr uint32_t RCC_APB1ENR_TIM3EN = 1u << 1;
inline constexpr uint32_t RCC_APB1ENR_TIM4EN = 1u << 2;
inline constexpr uint32_t RCC_APB1ENR_BKPEN = 1u << 27;
inline constexpr uint32_t RCC_APB1ENR_PWREN = 1u << 28;

inline constexpr uint32_t RCC_BDCR_LSEON = 1u << 0;
inline constexpr uint32_t RCC_BDCR_LSERDY = 1u << 1;
inline constexpr uint32_t RCC_BDCR_LSEBYP = 1u << 2;
inline constexpr uint32_t RCC_BDCR_RTCSEL_Pos = 8;
inline constexpr uint32_t RCC_BDCR_RTCSEL = 3u << RCC_BDCR_RTCSEL_Pos;
inline constexpr uint32_t RCC_BDCR_RTCEN = 1u << 15;
inline constexpr uint32_t RCC_BDCR_BDRST = 1u << 16;

inline constexpr uint32_t RCC_CSR_LSION = 1u << 0;
inline constexpr uint32_t RCC_CSR_LSIRDY = 1u << 1;
// Reset flags: set by the reset source, cleared together by writing RMVF.
inline constexpr uint32_t RCC_CSR_RMVF = 1u << 24;
inline constexpr uint32_t RCC_CSR_PINRSTF = 1u << 26;
inline constexpr uint32_t RCC_CSR_PORRSTF = 1u << 27;
inline constexpr uint32_t RCC_CSR_SFTRSTF = 1u << 28;
inline constexpr uint32_t RCC_CSR_IWDGRSTF = 1u << 29;
inline constexpr uint32_t RCC_CSR_WWDGRSTF = 1u << 30;
inline constexpr uint32_t RCC_CSR_LPWRRSTF = 1u << 31;

// ---- Bit-band -------------------------------------------------------------
// Each bit of the peripheral region has a word of its own in the alias
// region; a store there changes that one bit without a read-modify-write.
inline constexpr uint32_t PERIPH_BB_BASE = 0x42000000u;
constexpr uint32_t periph_bit_band(uint32_t register_address, uint32_t bit) {
    return PERIPH_BB_BASE + (register_address - PERIPH_BASE) * 32u + bit * 4u;
}
inline constexpr uint32_t RCC_BDCR_RTCEN_Pos = 15;
inline constexpr uint32_t RCC_BDCR_RTCEN_BB = periph_bit_band(RCC_BASE + 0x20u, RCC_BDCR_RTCEN_Pos);
static_assert(RCC_BDCR_RTCEN_BB == 0x4242043Cu);

// ---- FLASH, PWR ----------------------------------------------------------
inline constexpr uint32_t FLASH_ACR_LATENCY = 7u << 0;
inline constexpr uint32_t FLASH_ACR_HLFCYA = 1u << 3;
inline constexpr uint32_t FLASH_ACR_PRFTBE = 1u << 4;
inline constexpr uint32_t FLASH_ACR_PRFTBS = 1u << 5;

inline constexpr uint32_t PWR_CR_LPDS = 1u << 0;
inline constexpr uint32_t PWR_CR_PDDS = 1u << 1;
inline constexpr uint32_t PWR_CR_CWUF = 1u << 2;
inline constexpr uint32_t PWR_CR_CSBF = 1u << 3;
inline constexpr uint32_t PWR_CR_PVDE = 1u << 4;
inline constexpr uint32_t PWR_CR_PLS = 7u << 5;
inline constexpr uint32_t PWR_CR_DBP = 1u << 8;  // backup-domain write access; cleared by a system reset
inline constexpr uint32_t PWR_CSR_WUF = 1u << 0;
inline constexpr uint32_t PWR_CSR_SBF = 1u << 1;
inline constexpr uint32_t PWR_CSR_PVDO = 1u << 2;
inline constexpr uint32_t PWR_CSR_EWUP = 1u << 8;

// ---- IWDG -----------------------------------------------------------------
inline constexpr uint32_t IWDG_KEY_ENABLE = 0xCCCCu;          // starts it (and the LSI)
inline constexpr uint32_t IWDG_KEY_RELOAD = 0xAAAAu;          // counter = RLR
inline constexpr uint32_t IWDG_KEY_WRITE_ACCESS_ENABLE = 0x5555u;  // opens PR and RLR
inline constexpr uint32_t IWDG_PR_PR = 7u << 0;    // LSI / (4 << PR)
inline constexpr uint32_t IWDG_RLR_RL = 0xFFFu << 0;
inline constexpr uint32_t IWDG_SR_PVU = 1u << 0;   // a PR write in progress
inline constexpr uint32_t IWDG_SR_RVU = 1u << 1;   // an RLR write in progress

// ---- DBGMCU ---------------------------------------------------------------
inline constexpr uint32_t DBGMCU_CR_DBG_IWDG_STOP = 1u << 8;  // the IWDG stops while the core is halted

// ---- BKP ------------------------------------------------------------------
inline constexpr uint32_t BKP_RTCCR_CAL = 0x7Fu << 0;  // RTC clock pulses skipped per 2^20
inline constexpr uint32_t BKP_RTCCR_CCO = 1u << 7;     // RTC clock / 64 on the tamper pin
inline constexpr uint32_t BKP_RTCCR_ASOE = 1u << 8;    // alarm or second pulse on the tamper pin
inline constexpr uint32_t BKP_RTCCR_ASOS = 1u << 9;    // with ASOE: second pulse instead of alarm
inline constexpr uint32_t BKP_CR_TPE = 1u << 0;        // tamper detection; owns the tamper pin
inline constexpr uint32_t BKP_CR_TPAL = 1u << 1;
inline constexpr uint32_t BKP_CSR_CTE = 1u << 0;
inline constexpr uint32_t BKP_CSR_CTI = 1u << 1;
inline constexpr uint32_t BKP_CSR_TPIE = 1u << 2;
inline constexpr uint32_t BKP_CSR_TEF = 1u << 8;
inline constexpr uint32_t BKP_CSR_TIF = 1u << 9;

// ---- RTC ------------------------------------------------------------------
// 16-bit registers. CRH/CRL belong to the bus interface (a system reset
// clears them); prescaler, divider, counter and alarm to the backup domain.
inline constexpr uint32_t RTC_CRH_SECIE = 1u << 0;
inline constexpr uint32_t RTC_CRH_ALRIE = 1u << 1;
inline constexpr uint32_t RTC_CRH_OWIE = 1u << 2;
// SECF, ALRF, OWF and RSF clear on writing 0; writing 1 leaves them alone.
inline constexpr uint32_t RTC_CRL_SECF = 1u << 0;
inline constexpr uint32_t RTC_CRL_ALRF = 1u << 1;
inline constexpr uint32_t RTC_CRL_OWF = 1u << 2;
inline constexpr uint32_t RTC_CRL_RSF = 1u << 3;    // registers synchronised with the bus
inline constexpr uint32_t RTC_CRL_CNF = 1u << 4;    // configuration mode: PRL, CNT, ALR writable
inline constexpr uint32_t RTC_CRL_RTOFF = 1u << 5;  // read-only: last write finished
inline constexpr uint32_t RTC_PRLH_PRL = 0xFu;      // prescaler bits 19..16
inline constexpr uint32_t RTC_PRLL_PRL = 0xFFFFu;
inline constexpr uint32_t RTC_CNTH_CNT = 0xFFFFu;
inline constexpr uint32_t RTC_CNTL_CNT = 0xFFFFu;

// ---- AFIO, EXTI -----------------------------------------------------------
inline constexpr uint32_t AFIO_MAPR_SWJ_CFG = 7u << 24;
inline constexpr uint32_t AFIO_MAPR_SWJ_CFG_RESET = 0u;
inline constexpr uint32_t AFIO_MAPR_TIM1_REMAP = 3u << 6;

// ---- Timers ---------------------------------------------------------------
inline constexpr uint32_t TIM_CR1_CEN = 1u << 0;
inline constexpr uint32_t TIM_CR1_UDIS = 1u << 1;
inline constexpr uint32_t TIM_CR1_URS = 1u << 2;
inline constexpr uint32_t TIM_CR1_OPM = 1u << 3;
inline constexpr uint32_t TIM_CR1_DIR = 1u << 4;
inline constexpr uint32_t TIM_CR1_CMS = 3u << 5;
inline constexpr uint32_t TIM_CR1_ARPE = 1u << 7;
inline constexpr uint32_t TIM_CR1_CKD = 3u << 8;

inline constexpr uint32_t TIM_CR2_MMS = 7u << 4;
inline constexpr uint32_t TIM_CR2_OIS1 = 1u << 8;
inline constexpr uint32_t TIM_CR2_OIS1N = 1u << 9;

inline constexpr uint32_t TIM_SMCR_SMS = 7u << 0;
inline constexpr uint32_t TIM_SMCR_TS = 7u << 4;
inline constexpr uint32_t TIM_SMCR_MSM = 1u << 7;
inline constexpr uint32_t TIM_SMCR_ETF = 0xFu << 8;
inline constexpr uint32_t TIM_SMCR_ETPS = 3u << 12;
inline constexpr uint32_t TIM_SMCR_ECE = 1u << 14;
inline constexpr uint32_t TIM_SMCR_ETP = 1u << 15;

inline constexpr uint32_t TIM_DIER_UIE = 1u << 0;
inline constexpr uint32_t TIM_DIER_CC1IE = 1u << 1;
inline constexpr uint32_t TIM_DIER_CC2IE = 1u << 2;
inline constexpr uint32_t TIM_DIER_CC3IE = 1u << 3;
inline constexpr uint32_t TIM_DIER_CC4IE = 1u << 4;
inline constexpr uint32_t TIM_DIER_COMIE = 1u << 5;
inline constexpr uint32_t TIM_DIER_TIE = 1u << 6;
inline constexpr uint32_t TIM_DIER_BIE = 1u << 7;

inline constexpr uint32_t TIM_SR_UIF = 1u << 0;
inline constexpr uint32_t TIM_SR_CC1IF = 1u << 1;
inline constexpr uint32_t TIM_SR_CC2IF = 1u << 2;
inline constexpr uint32_t TIM_SR_CC3IF = 1u << 3;
inline constexpr uint32_t TIM_SR_CC4IF = 1u << 4;
inline constexpr uint32_t TIM_SR_COMIF = 1u << 5;
inline constexpr uint32_t TIM_SR_TIF = 1u << 6;
inline constexpr uint32_t TIM_SR_BIF = 1u << 7;

inline constexpr uint32_t TIM_EGR_UG = 1u << 0;

// Capture/compare mode registers: channel 1 (3) in the low byte of CCMR1
// (CCMR2), channel 2 (4) in the high byte.
inline constexpr uint32_t TIM_CCMR1_CC1S = 3u << 0;
inline constexpr uint32_t TIM_CCMR1_OC1FE = 1u << 2;
inline constexpr uint32_t TIM_CCMR1_OC1PE = 1u << 3;
inline constexpr uint32_t TIM_CCMR1_OC1M = 7u << 4;
inline constexpr uint32_t TIM_CCMR1_CC2S = 3u << 8;
inline constexpr uint32_t TIM_CCMR1_OC2FE = 1u << 10;
inline constexpr uint32_t TIM_CCMR1_OC2PE = 1u << 11;
inline constexpr uint32_t TIM_CCMR1_OC2M = 7u << 12;
// In input mode the same bytes hold the capture prescaler and filter.
inline constexpr uint32_t TIM_CCMR1_IC1PSC = 3u << 2;
inline constexpr uint32_t TIM_CCMR1_IC1F = 0xFu << 4;
inline constexpr uint32_t TIM_CCMR1_IC2PSC = 3u << 10;
inline constexpr uint32_t TIM_CCMR1_IC2F = 0xFu << 12;
inline constexpr uint32_t TIM_CCMR2_CC3S = 3u << 0;
inline constexpr uint32_t TIM_CCMR2_OC3FE = 1u << 2;
inline constexpr uint32_t TIM_CCMR2_OC3PE = 1u << 3;
inline constexpr uint32_t TIM_CCMR2_OC3M = 7u << 4;
inline constexpr uint32_t TIM_CCMR2_CC4S = 3u << 8;
inline constexpr uint32_t TIM_CCMR2_OC4FE = 1u << 10;
inline constexpr uint32_t TIM_CCMR2_OC4PE = 1u << 11;
inline constexpr uint32_t TIM_CCMR2_OC4M = 7u << 12;

inline constexpr uint32_t TIM_CCER_CC1E = 1u << 0;
inline constexpr uint32_t TIM_CCER_CC1P = 1u << 1;
inline constexpr uint32_t TIM_CCER_CC1NE = 1u << 2;
inline constexpr uint32_t TIM_CCER_CC1NP = 1u << 3;
inline constexpr uint32_t TIM_CCER_CC2E = 1u << 4;
inline constexpr uint32_t TIM_CCER_CC2P = 1u << 5;
inline constexpr uint32_t TIM_CCER_CC2NE = 1u << 6;
inline constexpr uint32_t TIM_CCER_CC3E = 1u << 8;
inline constexpr uint32_t TIM_CCER_CC3NE = 1u << 10;
inline constexpr uint32_t TIM_CCER_CC4E = 1u << 12;

inline constexpr uint32_t TIM_BDTR_DTG = 0xFFu << 0;
inline constexpr uint32_t TIM_BDTR_LOCK = 3u << 8;
inline constexpr uint32_t TIM_BDTR_OSSI = 1u << 10;
inline constexpr uint32_t TIM_BDTR_OSSR = 1u << 11;
inline constexpr uint32_t TIM_BDTR_BKE = 1u << 12;
inline constexpr uint32_t TIM_BDTR_BKP = 1u << 13;
inline constexpr uint32_t TIM_BDTR_AOE = 1u << 14;
inline constexpr uint32_t TIM_BDTR_MOE = 1u << 15;
