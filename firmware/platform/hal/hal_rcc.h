// Reset and clock control: oscillators, PLL, bus dividers, peripheral clocks.
#pragma once

#include "hal/hal_def.h"
#include "hal/hal_flash.h"

struct RCC_PLLInitTypeDef {
    uint32_t PLLState;   // RCC_PLL_NONE, RCC_PLL_OFF, RCC_PLL_ON
    uint32_t PLLSource;  // RCC_PLLSOURCE_x
    uint32_t PLLMUL;     // RCC_PLL_MULx
};

struct RCC_OscInitTypeDef {
    uint32_t OscillatorType;  // RCC_OSCILLATORTYPE_x mask: which ones to handle
    uint32_t HSEState;
    uint32_t HSEPredivValue;
    uint32_t LSEState;
    uint32_t HSIState;
    uint32_t HSICalibrationValue;
    uint32_t LSIState;
    RCC_PLLInitTypeDef PLL;
};

struct RCC_ClkInitTypeDef {
    uint32_t ClockType;  // RCC_CLOCKTYPE_x mask: which clocks to configure
    uint32_t SYSCLKSource;
    uint32_t AHBCLKDivider;
    uint32_t APB1CLKDivider;
    uint32_t APB2CLKDivider;
};

struct RCC_PeriphCLKInitTypeDef {
    uint32_t PeriphClockSelection;  // RCC_PERIPHCLK_x mask
    uint32_t RTCClockSelection;
    uint32_t AdcClockSelection;
    uint32_t UsbClockSelection;
};

inline constexpr uint32_t RCC_OSCILLATORTYPE_NONE = 0x0u;
inline constexpr uint32_t RCC_OSCILLATORTYPE_HSE = 0x1u;
inline constexpr uint32_t RCC_OSCILLATORTYPE_HSI = 0x2u;
inline constexpr uint32_t RCC_OSCILLATORTYPE_LSE = 0x4u;
inline constexpr uint32_t RCC_OSCILLATORTYPE_LSI = 0x8u;

inline constexpr uint32_t RCC_HSE_OFF = 0u;
inline constexpr uint32_t RCC_HSE_ON = RCC_CR_HSEON;
inline constexpr uint32_t RCC_HSE_BYPASS = RCC_CR_HSEBYP | RCC_CR_HSEON;
inline constexpr uint32_t RCC_HSE_PREDIV_DIV1 = 0u;
inline constexpr uint32_t RCC_HSE_PREDIV_DIV2 = RCC_CFGR_PLLXTPRE;

inline constexpr uint32_t RCC_LSE_OFF = 0u;
inline constexpr uint32_t RCC_LSE_ON = RCC_BDCR_LSEON;
inline constexpr uint32_t RCC_LSE_BYPASS = RCC_BDCR_LSEBYP | RCC_BDCR_LSEON;

inline constexpr uint32_t RCC_HSI_OFF = 0u;
inline constexpr uint32_t RCC_HSI_ON = RCC_CR_HSION;
inline constexpr uint32_t RCC_LSI_OFF = 0u;
inline constexpr uint32_t RCC_LSI_ON = RCC_CSR_LSION;

inline constexpr uint32_t RCC_PLL_NONE = 0u;
inline constexpr uint32_t RCC_PLL_OFF = 1u;
inline constexpr uint32_t RCC_PLL_ON = 2u;
inline constexpr uint32_t RCC_PLLSOURCE_HSI_DIV2 = 0u;
inline constexpr uint32_t RCC_PLLSOURCE_HSE = RCC_CFGR_PLLSRC;

// Multiplier field value is (factor - 2).
constexpr uint32_t rcc_pll_mul(uint32_t factor) { return (factor - 2u) << RCC_CFGR_PLLMULL_Pos; }
inline constexpr uint32_t RCC_PLL_MUL2 = rcc_pll_mul(2);
inline constexpr uint32_t RCC_PLL_MUL4 = rcc_pll_mul(4);
inline constexpr uint32_t RCC_PLL_MUL6 = rcc_pll_mul(6);
inline constexpr uint32_t RCC_PLL_MUL8 = rcc_pll_mul(8);
inline constexpr uint32_t RCC_PLL_MUL9 = rcc_pll_mul(9);
inline constexpr uint32_t RCC_PLL_MUL16 = rcc_pll_mul(16);
static_assert(RCC_PLL_MUL9 == 0x1C0000u);

inline constexpr uint32_t RCC_CLOCKTYPE_SYSCLK = 0x1u;
inline constexpr uint32_t RCC_CLOCKTYPE_HCLK = 0x2u;
inline constexpr uint32_t RCC_CLOCKTYPE_PCLK1 = 0x4u;
inline constexpr uint32_t RCC_CLOCKTYPE_PCLK2 = 0x8u;

inline constexpr uint32_t RCC_SYSCLKSOURCE_HSI = RCC_CFGR_SW_HSI;
inline constexpr uint32_t RCC_SYSCLKSOURCE_HSE = RCC_CFGR_SW_HSE;
inline constexpr uint32_t RCC_SYSCLKSOURCE_PLLCLK = RCC_CFGR_SW_PLL;

// AHB divider values in the HPRE field position.
inline constexpr uint32_t RCC_SYSCLK_DIV1 = 0x00u;
inline constexpr uint32_t RCC_SYSCLK_DIV2 = 0x80u;
inline constexpr uint32_t RCC_SYSCLK_DIV4 = 0x90u;
inline constexpr uint32_t RCC_SYSCLK_DIV512 = 0xF0u;

// APB divider values in the PPRE1 field position; PPRE2 sits 3 bits higher.
inline constexpr uint32_t RCC_HCLK_DIV1 = 0x000u;
inline constexpr uint32_t RCC_HCLK_DIV2 = 0x400u;
inline constexpr uint32_t RCC_HCLK_DIV4 = 0x500u;
inline constexpr uint32_t RCC_HCLK_DIV8 = 0x600u;
inline constexpr uint32_t RCC_HCLK_DIV16 = 0x700u;

inline constexpr uint32_t RCC_PERIPHCLK_RTC = 0x01u;
inline constexpr uint32_t RCC_PERIPHCLK_ADC = 0x02u;
inline constexpr uint32_t RCC_PERIPHCLK_USB = 0x10u;
inline constexpr uint32_t RCC_RTCCLKSOURCE_NO_CLK = 0x000u;
inline constexpr uint32_t RCC_RTCCLKSOURCE_LSE = 0x100u;
inline constexpr uint32_t RCC_RTCCLKSOURCE_LSI = 0x200u;
inline constexpr uint32_t RCC_RTCCLKSOURCE_HSE_DIV128 = 0x300u;

// Peripheral clock enables: set the bit, then read it back once.
#define __HAL_RCC_AFIO_CLK_ENABLE() hal::enable_clock(RCC->APB2ENR, RCC_APB2ENR_AFIOEN)
#define __HAL_RCC_GPIOA_CLK_ENABLE() hal::enable_clock(RCC->APB2ENR, RCC_APB2ENR_IOPAEN)
#define __HAL_RCC_GPIOB_CLK_ENABLE() hal::enable_clock(RCC->APB2ENR, RCC_APB2ENR_IOPBEN)
#define __HAL_RCC_GPIOC_CLK_ENABLE() hal::enable_clock(RCC->APB2ENR, RCC_APB2ENR_IOPCEN)
#define __HAL_RCC_TIM1_CLK_ENABLE() hal::enable_clock(RCC->APB2ENR, RCC_APB2ENR_TIM1EN)
#define __HAL_RCC_TIM2_CLK_ENABLE() hal::enable_clock(RCC->APB1ENR, RCC_APB1ENR_TIM2EN)
#define __HAL_RCC_TIM3_CLK_ENABLE() hal::enable_clock(RCC->APB1ENR, RCC_APB1ENR_TIM3EN)
#define __HAL_RCC_TIM4_CLK_ENABLE() hal::enable_clock(RCC->APB1ENR, RCC_APB1ENR_TIM4EN)
#define __HAL_RCC_PWR_CLK_ENABLE() hal::enable_clock(RCC->APB1ENR, RCC_APB1ENR_PWREN)
#define __HAL_RCC_BKP_CLK_ENABLE() hal::enable_clock(RCC->APB1ENR, RCC_APB1ENR_BKPEN)

// The RTC clock enable sits in the backup domain (write access needed) and
// is switched with one store to its bit-band alias, not a read-modify-write.
#define __HAL_RCC_RTC_ENABLE() (*reinterpret_cast<volatile uint32_t*>(RCC_BDCR_RTCEN_BB) = 1u)
#define __HAL_RCC_RTC_DISABLE() (*reinterpret_cast<volatile uint32_t*>(RCC_BDCR_RTCEN_BB) = 0u)

#define __HAL_RCC_PWR_IS_CLK_ENABLED() ((RCC->APB1ENR & RCC_APB1ENR_PWREN) != 0u)
#define __HAL_RCC_GET_SYSCLK_SOURCE() (RCC->CFGR & RCC_CFGR_SWS)
#define __HAL_RCC_GET_RTC_SOURCE() (RCC->BDCR & RCC_BDCR_RTCSEL)

// Debug port: keep JTAG and serial wire on their pins (the reset mapping).
#define __HAL_AFIO_REMAP_SWJ_ENABLE() \
    hal::modify(AFIO->MAPR, AFIO_MAPR_SWJ_CFG, AFIO_MAPR_SWJ_CFG_RESET)

extern "C" {
HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* RCC_OscInitStruct);
HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* RCC_ClkInitStruct, uint32_t FLatency);
HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(RCC_PeriphCLKInitTypeDef* PeriphClkInit);
uint32_t HAL_RCC_GetSysClockFreq(void);
uint32_t HAL_RCC_GetHCLKFreq(void);
uint32_t HAL_RCC_GetPCLK2Freq(void);
// Frequency of one peripheral clock (RCC_PERIPHCLK_x) in Hz; 0 when its
// source is not selected or not running.
uint32_t HAL_RCCEx_GetPeriphCLKFreq(uint32_t PeriphClk);
}
