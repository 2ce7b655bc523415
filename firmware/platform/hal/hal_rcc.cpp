// Oscillators, PLL and bus clocks.
#include "hal/hal.h"
#include "hal/wait.h"

namespace {

// Brings up the oscillators and the PLL, moves the system clock onto one of them, and works out
// the resulting frequencies from the registers. Callers start the sources with HAL_RCC_OscConfig
// before HAL_RCC_ClockConfig switches to one, because the switch is refused while its source is
// not ready. The clock registers are the shared state: the frequency getters recompute from them
// on each call and build on one another, from system clock to AHB to APB2 to ADC. Hardware waits
// are bounded by timeouts, and a failure returns at once without undoing earlier steps. Work in
// the backup domain first passes through the write-access helper here.
HAL_StatusTypeDef enable_backup_access() {
    if (!__HAL_RCC_PWR_IS_CLK_ENABLED()) __HAL_RCC_PWR_CLK_ENABLE();
    if ((PWR->CR & PWR_CR_DBP) != 0u) return HAL_OK;
    PWR->CR |= PWR_CR_DBP;
    return hal::wait_bits_set(PWR->CR, PWR_CR_DBP, RCC_DBP_TIMEOUT_VALUE);
}

// The state value is made of register bits, so RCC_HSE_BYPASS carries both HSEBYP and HSEON and
// can be tested with a mask.
HAL_StatusTypeDef configure_hse(uint32_t state) {
    if (state == RCC_HSE_OFF) {
        RCC->CR &= ~(RCC_CR_HSEON | RCC_CR_HSEBYP);
        return hal::wait_bits_clear(RCC->CR, RCC_CR_HSERDY, HSE_STARTUP_TIMEOUT);
    }
    // Bypass goes in before HSEON because the hardware accepts it only while the oscillator is
    // off.
    if ((state & RCC_CR_HSEBYP) != 0u) RCC->CR |= RCC_CR_HSEBYP;
    RCC->CR |= RCC_CR_HSEON;
    return hal::wait_bits_set(RCC->CR, RCC_CR_HSERDY, HSE_STARTUP_TIMEOUT);
}

HAL_StatusTypeDef configure_hsi(uint32_t state, uint32_t calibration) {
    if (state == RCC_HSI_OFF) {
        RCC->CR &= ~RCC_CR_HSION;
        return hal::wait_bits_clear(RCC->CR, RCC_CR_HSIRDY, HSI_TIMEOUT_VALUE);
    }
    RCC->CR |= RCC_CR_HSION;
    const HAL_StatusTypeDef status = hal::wait_bits_set(RCC->CR, RCC_CR_HSIRDY, HSI_TIMEOUT_VALUE);
    // The trim is written only once the HSI is ready. A calibration of 16 becomes 0x80 in the
    // field, and the mask drops bits that would spill into its neighbours.
    if (status == HAL_OK) hal::modify(RCC->CR, RCC_CR_HSITRIM, (calibration << 3) & RCC_CR_HSITRIM);
    return status;
}

HAL_StatusTypeDef configure_lsi(uint32_t state) {
    if (state == RCC_LSI_OFF) {
        RCC->CSR &= ~RCC_CSR_LSION;
        return hal::wait_bits_clear(RCC->CSR, RCC_CSR_LSIRDY, LSI_TIMEOUT_VALUE);
    }
    RCC->CSR |= RCC_CSR_LSION;
    return hal::wait_bits_set(RCC->CSR, RCC_CSR_LSIRDY, LSI_TIMEOUT_VALUE);
}

// The LSE lives in the backup domain: write access is switched on first and left on.
HAL_StatusTypeDef configure_lse(uint32_t state) {
    // Without write access the BDCR stores below would be ignored and the ready wait would run
    // out.
    if (const HAL_StatusTypeDef status = enable_backup_access(); status != HAL_OK) return status;
    if (state == RCC_LSE_OFF) {
        RCC->BDCR &= ~(RCC_BDCR_LSEON | RCC_BDCR_LSEBYP);
        return hal::wait_bits_clear(RCC->BDCR, RCC_BDCR_LSERDY, LSE_STARTUP_TIMEOUT);
    }
    if ((state & RCC_BDCR_LSEBYP) != 0u) RCC->BDCR |= RCC_BDCR_LSEBYP;
    RCC->BDCR |= RCC_BDCR_LSEON;
    return hal::wait_bits_set(RCC->BDCR, RCC_BDCR_LSERDY, LSE_STARTUP_TIMEOUT);
}

HAL_StatusTypeDef configure_pll(const RCC_OscInitTypeDef& osc) {
    const RCC_PLLInitTypeDef& pll = osc.PLL;
    // RCC_PLL_NONE is 0, so a zero-filled record leaves the PLL untouched.
    if (pll.PLLState == RCC_PLL_NONE) return HAL_OK;
    // A PLL that drives the system clock cannot be stopped or reprogrammed.
    if (__HAL_RCC_GET_SYSCLK_SOURCE() == (RCC_CFGR_SW_PLL << RCC_CFGR_SWS_Pos)) return HAL_ERROR;

    // Source, predivider and multiplier can be changed only while the PLL is off, so it is stopped
    // and seen to stop even when the request is to turn it on.
    RCC->CR &= ~RCC_CR_PLLON;
    if (const HAL_StatusTypeDef status = hal::wait_bits_clear(RCC->CR, RCC_CR_PLLRDY, PLL_TIMEOUT_VALUE);
        status != HAL_OK) {
        return status;
    }
    // RCC_PLL_OFF is complete at this point; the stored PLL settings stay as they were.
    if (pll.PLLState != RCC_PLL_ON) return HAL_OK;

    // The predivider sits only in the HSE path, so an HSI-fed PLL leaves it alone.
    if (pll.PLLSource == RCC_PLLSOURCE_HSE) hal::modify(RCC->CFGR, RCC_CFGR_PLLXTPRE, osc.HSEPredivValue);
    hal::modify(RCC->CFGR, RCC_CFGR_PLLSRC | RCC_CFGR_PLLMULL, pll.PLLSource | pll.PLLMUL);
    RCC->CR |= RCC_CR_PLLON;
    return hal::wait_bits_set(RCC->CR, RCC_CR_PLLRDY, PLL_TIMEOUT_VALUE);
}

bool source_ready(uint32_t sysclk_source) {
    switch (sysclk_source) {
    case RCC_SYSCLKSOURCE_HSE: return (RCC->CR & RCC_CR_HSERDY) != 0u;
    case RCC_SYSCLKSOURCE_PLLCLK: return (RCC->CR & RCC_CR_PLLRDY) != 0u;
    default: return (RCC->CR & RCC_CR_HSIRDY) != 0u;
    }
}

HAL_StatusTypeDef set_flash_latency(uint32_t latency) {
    // Reading the value back confirms that the flash interface took the new latency before the
    // caller relies on it.
    __HAL_FLASH_SET_LATENCY(latency);
    return __HAL_FLASH_GET_LATENCY() == latency ? HAL_OK : HAL_ERROR;
}

// PLL output as configured in CFGR (whether or not it runs).
uint32_t pll_output(uint32_t cfgr) {
    // The field holds the factor minus 2, so 7 means x9. The top value 15 would give 17, but the
    // hardware multiplies by 16 there, hence the cap.
    uint32_t factor = ((cfgr & RCC_CFGR_PLLMULL) >> RCC_CFGR_PLLMULL_Pos) + 2u;
    if (factor > 16u) factor = 16u;
    // The HSI reaches the PLL only through a fixed divide by two. On the other path, an 8 MHz HSE
    // undivided at x9 would give 72 MHz.
    if ((cfgr & RCC_CFGR_PLLSRC) == 0u) return (HSI_VALUE / 2u) * factor;
    const uint32_t input = (cfgr & RCC_CFGR_PLLXTPRE) != 0u ? HSE_VALUE / 2u : HSE_VALUE;
    return input * factor;
}

// AHB prescaler shift for each HPRE field value.
constexpr uint8_t kAhbShift[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};

}  // namespace

extern "C" {

// Handles the oscillators named in OscillatorType in the order HSE, HSI,
// LSI, LSE, then the PLL; stops at the first wait that runs out.
HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* RCC_OscInitStruct) {
    if (RCC_OscInitStruct == nullptr) return HAL_ERROR;
    const RCC_OscInitTypeDef& osc = *RCC_OscInitStruct;
    HAL_StatusTypeDef status = HAL_OK;
    if ((osc.OscillatorType & RCC_OSCILLATORTYPE_HSE) != 0u && (status = configure_hse(osc.HSEState)) != HAL_OK) {
        return status;
    }
    if ((osc.OscillatorType & RCC_OSCILLATORTYPE_HSI) != 0u &&
        (status = configure_hsi(osc.HSIState, osc.HSICalibrationValue)) != HAL_OK) {
        return status;
    }
    if ((osc.OscillatorType & RCC_OSCILLATORTYPE_LSI) != 0u && (status = configure_lsi(osc.LSIState)) != HAL_OK) {
        return status;
    }
    if ((osc.OscillatorType & RCC_OSCILLATORTYPE_LSE) != 0u && (status = configure_lse(osc.LSEState)) != HAL_OK) {
        return status;
    }
    // Called whatever OscillatorType says, since PLLState alone decides. It comes last so that the
    // PLL's input is already running.
    return configure_pll(osc);
}

// Raises the flash latency before the clock gets faster and lowers it only
// after; holds both APB buses at /16 while the AHB divider and the system
// clock change, so no bus is ever overclocked.
HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* RCC_ClkInitStruct, uint32_t FLatency) {
    if (RCC_ClkInitStruct == nullptr) return HAL_ERROR;
    const RCC_ClkInitTypeDef& clk = *RCC_ClkInitStruct;

    // A faster clock needs the extra wait states in place before the switch, or instruction
    // fetches could return wrong data.
    if (FLatency > __HAL_FLASH_GET_LATENCY() && set_flash_latency(FLatency) != HAL_OK) return HAL_ERROR;

    if ((clk.ClockType & RCC_CLOCKTYPE_HCLK) != 0u) {
        if ((clk.ClockType & RCC_CLOCKTYPE_PCLK1) != 0u) hal::modify(RCC->CFGR, RCC_CFGR_PPRE1, RCC_HCLK_DIV16);
        // APB divider constants are in PPRE1 position; PPRE2 starts three bits higher, hence the
        // shift.
        if ((clk.ClockType & RCC_CLOCKTYPE_PCLK2) != 0u) hal::modify(RCC->CFGR, RCC_CFGR_PPRE2, RCC_HCLK_DIV16 << 3);
        hal::modify(RCC->CFGR, RCC_CFGR_HPRE, clk.AHBCLKDivider);
    }

    if ((clk.ClockType & RCC_CLOCKTYPE_SYSCLK) != 0u) {
        if (!source_ready(clk.SYSCLKSource)) return HAL_ERROR;
        hal::modify(RCC->CFGR, RCC_CFGR_SW, clk.SYSCLKSource);
        // SWS reports the source in use with the same codes as SW, two bits higher. The wait
        // compares against it because writing SW only requests the switch.
        const uint32_t wanted = clk.SYSCLKSource << RCC_CFGR_SWS_Pos;
        const HAL_StatusTypeDef status =
            hal::wait_until([wanted] { return __HAL_RCC_GET_SYSCLK_SOURCE() == wanted; }, CLOCKSWITCH_TIMEOUT_VALUE);
        if (status != HAL_OK) return status;
    }

    if (FLatency < __HAL_FLASH_GET_LATENCY() && set_flash_latency(FLatency) != HAL_OK) return HAL_ERROR;

    // With the new clock settled, the APB buses leave /16 for the dividers the caller asked for.
    if ((clk.ClockType & RCC_CLOCKTYPE_PCLK1) != 0u) hal::modify(RCC->CFGR, RCC_CFGR_PPRE1, clk.APB1CLKDivider);
    if ((clk.ClockType & RCC_CLOCKTYPE_PCLK2) != 0u) hal::modify(RCC->CFGR, RCC_CFGR_PPRE2, clk.APB2CLKDivider << 3);

    // Refreshed after the last divider write and before the tick is set up again, so that the new
    // core frequency is already published.
    SystemCoreClock = HAL_RCC_GetHCLKFreq();
    HAL_InitTick(TICK_INT_PRIORITY);
    return HAL_OK;
}

uint32_t HAL_RCC_GetSysClockFreq(void) {
    // One snapshot serves both the source test and the PLL calculation, so the two cannot
    // disagree.
    const uint32_t cfgr = RCC->CFGR;
    switch ((cfgr & RCC_CFGR_SWS) >> RCC_CFGR_SWS_Pos) {
    case RCC_SYSCLKSOURCE_HSE: return HSE_VALUE;
    case RCC_SYSCLKSOURCE_PLLCLK: return pll_output(cfgr);
    default: return HSI_VALUE;
    }
}

uint32_t HAL_RCC_GetHCLKFreq(void) {
    // The HPRE field indexes the shift table: RCC_SYSCLK_DIV512 (0xF0) gives index 15 and shift 9.
    // The table has no shift of 5 because the hardware offers no /32.
    return HAL_RCC_GetSysClockFreq() >> kAhbShift[(RCC->CFGR & RCC_CFGR_HPRE) >> RCC_CFGR_HPRE_Pos];
}

uint32_t HAL_RCC_GetPCLK2Freq(void) {
    const uint32_t ppre2 = (RCC->CFGR & RCC_CFGR_PPRE2) >> RCC_CFGR_PPRE2_Pos;
    // The top bit of the field turns division on and the low two bits choose it: 4 gives shift 1
    // (/2), 7 gives shift 4 (/16), and 0 to 3 leave the clock undivided.
    const uint32_t shift = (ppre2 & 4u) != 0u ? (ppre2 & 3u) + 1u : 0u;
    return HAL_RCC_GetHCLKFreq() >> shift;
}

uint32_t HAL_RCCEx_GetPeriphCLKFreq(uint32_t PeriphClk) {
    switch (PeriphClk) {
    case RCC_PERIPHCLK_RTC: {
        const uint32_t bdcr = RCC->BDCR;
        switch (bdcr & RCC_BDCR_RTCSEL) {
        case RCC_RTCCLKSOURCE_LSE: return (bdcr & RCC_BDCR_LSERDY) != 0u ? LSE_VALUE : 0u;
        case RCC_RTCCLKSOURCE_LSI: return (RCC->CSR & RCC_CSR_LSIRDY) != 0u ? LSI_VALUE : 0u;
        case RCC_RTCCLKSOURCE_HSE_DIV128: return (RCC->CR & RCC_CR_HSERDY) != 0u ? HSE_VALUE / 128u : 0u;
        default: return 0u;
        }
    }
    case RCC_PERIPHCLK_ADC: {
        const uint32_t adcpre = (RCC->CFGR & RCC_CFGR_ADCPRE) >> 14;
        // Field values 0 to 3 mean /2, /4, /6 and /8. With APB2 at 72 MHz, a field of 2 gives 12
        // MHz.
        return HAL_RCC_GetPCLK2Freq() / ((adcpre + 1u) * 2u);
    }
    case RCC_PERIPHCLK_USB: {
        if ((RCC->CR & RCC_CR_PLLRDY) == 0u) return 0u;
        const uint32_t pll = pll_output(RCC->CFGR);
        // With the prescaler bit clear the PLL is divided by 1.5, so 72 MHz becomes 48 MHz.
        // Multiplying first keeps the integer division exact here.
        return (RCC->CFGR & RCC_CFGR_USBPRE) != 0u ? pll : pll * 2u / 3u;
    }
    default: return 0u;
    }
}

// Selects the RTC clock (and the ADC/USB prescalers when asked). RTCSEL can
// be written only once per backup-domain reset, so a domain that holds a
// different, non-zero choice is reset first (which also clears the RTC and
// the backup registers); its other settings are written back and a running
// LSE is waited for again. A warm start finds the choice already made and
// writes nothing.
HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(RCC_PeriphCLKInitTypeDef* PeriphClkInit) {
    if (PeriphClkInit == nullptr) return HAL_ERROR;
    const RCC_PeriphCLKInitTypeDef& sel = *PeriphClkInit;

    if ((sel.PeriphClockSelection & RCC_PERIPHCLK_RTC) != 0u) {
        if (const HAL_StatusTypeDef status = enable_backup_access(); status != HAL_OK) return status;

        const uint32_t wanted = sel.RTCClockSelection & RCC_BDCR_RTCSEL;
        const uint32_t current = __HAL_RCC_GET_RTC_SOURCE();
        if (current != RCC_RTCCLKSOURCE_NO_CLK && current != wanted) {
            constexpr uint32_t kSettings = RCC_BDCR_LSEON | RCC_BDCR_LSEBYP | RCC_BDCR_RTCEN;
            // The old clock choice is deliberately left out of what is kept, so RTCSEL reads 0
            // after the reset and can be written again.
            const uint32_t kept = RCC->BDCR & kSettings;
            RCC->BDCR = RCC_BDCR_BDRST;
            // The reset bit does not clear itself; the domain stays in reset until this store
            // releases it.
            RCC->BDCR = 0u;
            RCC->BDCR = kept;
            if ((kept & RCC_BDCR_LSEON) != 0u &&
                hal::wait_bits_set(RCC->BDCR, RCC_BDCR_LSERDY, LSE_STARTUP_TIMEOUT) != HAL_OK) {
                return HAL_TIMEOUT;
            }
        }
        // Skipped when the choice already matches, including a request for no clock after the
        // reset above has emptied the field.
        if (__HAL_RCC_GET_RTC_SOURCE() != wanted) hal::modify(RCC->BDCR, RCC_BDCR_RTCSEL, wanted);
    }
    if ((sel.PeriphClockSelection & RCC_PERIPHCLK_ADC) != 0u) {
        hal::modify(RCC->CFGR, RCC_CFGR_ADCPRE, sel.AdcClockSelection & RCC_CFGR_ADCPRE);
    }
    if ((sel.PeriphClockSelection & RCC_PERIPHCLK_USB) != 0u) {
        hal::modify(RCC->CFGR, RCC_CFGR_USBPRE, sel.UsbClockSelection & RCC_CFGR_USBPRE);
    }
    return HAL_OK;
}

}  // extern "C"
