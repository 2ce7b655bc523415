// Timer counter clock: the internal clock, the external trigger ETR (modes 1
// and 2), a filtered timer input or another timer's trigger output.
#include "hal/tim_internal.h"

namespace {

constexpr uint32_t kSmsExternalClock1 = 7u;  // SMS: count the rising edges of TRGI
constexpr uint32_t kTsShift = 4;
constexpr uint32_t kTsTi1Ed = 4u, kTsTi1 = 5u, kTsTi2 = 6u, kTsEtrf = 7u;
constexpr uint32_t kMaxFilter = 15u;

bool valid_etr(const TIM_ClockConfigTypeDef& c) {
    return (c.ClockPolarity == TIM_ETRPOLARITY_NONINVERTED || c.ClockPolarity == TIM_ETRPOLARITY_INVERTED) &&
           (c.ClockPrescaler & ~TIM_SMCR_ETPS) == 0u && c.ClockFilter <= kMaxFilter;
}

bool valid_ti(const TIM_ClockConfigTypeDef& c) {
    return (c.ClockPolarity == TIM_CLOCKPOLARITY_RISING || c.ClockPolarity == TIM_CLOCKPOLARITY_FALLING) &&
           c.ClockFilter <= kMaxFilter;
}

// ETR prescaler, polarity and filter; the slave-mode bits stay as they are.
void configure_etr(TIM_TypeDef* tim, const TIM_ClockConfigTypeDef& c) {
    hal::modify(tim->SMCR, TIM_SMCR_ETPS | TIM_SMCR_ETF | TIM_SMCR_ETP,
                c.ClockPrescaler | c.ClockPolarity | (c.ClockFilter << 8));
}

// Channel 1 or 2 as an input on its own pin with the given filter and
// polarity; the channel is switched off while it changes.
void configure_ti(TIM_TypeDef* tim, uint32_t channel, uint32_t polarity, uint32_t filter) {
    tim->CCER &= ~(TIM_CCER_CC1E << channel);
    const uint32_t shift = hal::tim::ccmr_shift(channel);
    hal::modify(tim->CCMR1, (TIM_CCMR1_CC1S | TIM_CCMR1_IC1F) << shift, (1u | filter << 4) << shift);
    hal::modify(tim->CCER, (TIM_CCER_CC1P | TIM_CCER_CC1NP) << channel, polarity << channel);
}

// External clock mode 1 on trigger `ts`.
void count_trigger(TIM_TypeDef* tim, uint32_t ts) {
    hal::modify(tim->SMCR, TIM_SMCR_TS | TIM_SMCR_SMS, ts << kTsShift | kSmsExternalClock1);
}

HAL_StatusTypeDef select_clock(TIM_TypeDef* tim, const TIM_ClockConfigTypeDef& c) {
    switch (c.ClockSource) {
    case TIM_CLOCKSOURCE_INTERNAL:
        return HAL_OK;  // the cleared slave mode counts the internal clock
    case TIM_CLOCKSOURCE_ETRMODE2:
        if (!valid_etr(c)) return HAL_ERROR;
        configure_etr(tim, c);
        tim->SMCR |= TIM_SMCR_ECE;
        return HAL_OK;
    case TIM_CLOCKSOURCE_ETRMODE1:
        if (!valid_etr(c)) return HAL_ERROR;
        configure_etr(tim, c);
        count_trigger(tim, kTsEtrf);
        return HAL_OK;
    case TIM_CLOCKSOURCE_TI1:
        if (!valid_ti(c)) return HAL_ERROR;
        configure_ti(tim, TIM_CHANNEL_1, c.ClockPolarity, c.ClockFilter);
        count_trigger(tim, kTsTi1);
        return HAL_OK;
    case TIM_CLOCKSOURCE_TI2:
        if (!valid_ti(c)) return HAL_ERROR;
        configure_ti(tim, TIM_CHANNEL_2, c.ClockPolarity, c.ClockFilter);
        count_trigger(tim, kTsTi2);
        return HAL_OK;
    case TIM_CLOCKSOURCE_TI1ED:
        if (c.ClockFilter > kMaxFilter) return HAL_ERROR;
        configure_ti(tim, TIM_CHANNEL_1, TIM_CLOCKPOLARITY_RISING, c.ClockFilter);
        count_trigger(tim, kTsTi1Ed);
        return HAL_OK;
    case TIM_CLOCKSOURCE_ITR0:
    case TIM_CLOCKSOURCE_ITR1:
    case TIM_CLOCKSOURCE_ITR2:
    case TIM_CLOCKSOURCE_ITR3:
        count_trigger(tim, c.ClockSource >> kTsShift);
        return HAL_OK;
    default:
        return HAL_ERROR;
    }
}

}  // namespace

extern "C" {

// Clears the slave mode, trigger selection and ETR settings first, so each
// source starts from the internal clock; an invalid record leaves it there.
HAL_StatusTypeDef HAL_TIM_ConfigClockSource(TIM_HandleTypeDef* htim, TIM_ClockConfigTypeDef* sClockSourceConfig) {
    if (!hal::try_lock(*htim)) return HAL_BUSY;
    htim->State = HAL_TIM_STATE_BUSY;
    TIM_TypeDef* tim = htim->Instance;
    tim->SMCR &= ~(TIM_SMCR_SMS | TIM_SMCR_TS | TIM_SMCR_ETF | TIM_SMCR_ETPS | TIM_SMCR_ECE | TIM_SMCR_ETP);
    const HAL_StatusTypeDef status = select_clock(tim, *sClockSourceConfig);
    htim->State = HAL_TIM_STATE_READY;
    hal::unlock(*htim);
    return status;
}

}  // extern "C"
