// 72 MHz clock tree from the 8 MHz crystal; optionally the watch crystal as RTC clock.
#include <cstring>

#include "board_config.h"
#include "clock_rates.h"
#include "main.h"
#include "program_config.h"

namespace {

// Maps a plain AHB divider to its RCC code. Because the result initialises a constexpr constant, a
// divider other than 1, 2 or 4 reaches the non-constexpr invalid_configuration() and stops the
// build.
constexpr uint32_t ahb_divider(uint32_t d) {
    if (d == 1) return RCC_SYSCLK_DIV1;
    if (d == 2) return RCC_SYSCLK_DIV2;
    if (d == 4) return RCC_SYSCLK_DIV4;
    board::invalid_configuration();
    return 0;
}

// One mapping serves both APB buses: the divider of 2 for APB1 gives RCC_HCLK_DIV2, the 1 for APB2
// gives RCC_HCLK_DIV1.
constexpr uint32_t apb_divider(uint32_t d) {
    switch (d) {
        case 1: return RCC_HCLK_DIV1;
        case 2: return RCC_HCLK_DIV2;
        case 4: return RCC_HCLK_DIV4;
        case 8: return RCC_HCLK_DIV8;
        case 16: return RCC_HCLK_DIV16;
        default: board::invalid_configuration(); return 0;
    }
}

// Derived from the same constants as the timer rates, so registers and computed rates change
// together: 8 MHz * 9 = 72 MHz.
constexpr uint32_t kPllMultiplier = rcc_pll_mul(board::clock::kPllMultiplier);
constexpr uint32_t kAhbDivider = ahb_divider(board::clock::kAhbDivider);
constexpr uint32_t kApb1Divider = apb_divider(board::clock::kApb1Divider);
constexpr uint32_t kApb2Divider = apb_divider(board::clock::kApb2Divider);

}  // namespace

extern "C" void SystemClock_Config(void) {
    constexpr bool rtc_clock = program::board.clock == board::ClockVariant::with_rtc_clock;
    RCC_OscInitTypeDef RCC_OscInitStruct;
    std::memset(&RCC_OscInitStruct, 0, sizeof(RCC_OscInitStruct));
    RCC_ClkInitTypeDef RCC_ClkInitStruct = {};

    // The watch crystal is requested only in the RTC variant; the PLL needs just the HSE.
    RCC_OscInitStruct.OscillatorType = RCC_OSCILLATORTYPE_HSE | (rtc_clock ? RCC_OSCILLATORTYPE_LSE : 0u);
    RCC_OscInitStruct.HSEState = RCC_HSE_ON;
    RCC_OscInitStruct.HSEPredivValue = RCC_HSE_PREDIV_DIV1;
    RCC_OscInitStruct.LSEState = rtc_clock ? RCC_LSE_ON : RCC_LSE_OFF;
    RCC_OscInitStruct.HSIState = RCC_HSI_ON;
    RCC_OscInitStruct.PLL.PLLState = RCC_PLL_ON;
    RCC_OscInitStruct.PLL.PLLSource = RCC_PLLSOURCE_HSE;
    RCC_OscInitStruct.PLL.PLLMUL = kPllMultiplier;
    if (HAL_RCC_OscConfig(&RCC_OscInitStruct) != HAL_OK) Error_Handler();

    // Comes after the oscillator call, since SYSCLK can only switch to a PLL that is already
    // running.
    RCC_ClkInitStruct.ClockType = RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2;
    RCC_ClkInitStruct.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;
    RCC_ClkInitStruct.AHBCLKDivider = kAhbDivider;
    // 72 MHz / 2 = 36 MHz, the most APB1 may run at.
    RCC_ClkInitStruct.APB1CLKDivider = kApb1Divider;
    RCC_ClkInitStruct.APB2CLKDivider = kApb2Divider;
    // Flash needs two wait states above 48 MHz.
    if (HAL_RCC_ClockConfig(&RCC_ClkInitStruct, FLASH_LATENCY_2) != HAL_OK) Error_Handler();

    // Selects the LSE as RTC clock, which relies on the first call having started it.
    if constexpr (rtc_clock) {
        RCC_PeriphCLKInitTypeDef PeriphClkInit = {};
        PeriphClkInit.PeriphClockSelection = RCC_PERIPHCLK_RTC;
        PeriphClkInit.RTCClockSelection = RCC_RTCCLKSOURCE_LSE;
        if (HAL_RCCEx_PeriphCLKConfig(&PeriphClkInit) != HAL_OK) Error_Handler();
    }
}
