// Timer time base, one-pulse mode and the interrupt dispatch.
#include "hal/tim_internal.h"

namespace hal::tim {

// Programs a timer's counter and output channels, and turns its interrupts into callbacks. The
// init functions go through init_handle, which calls a setup hook if the handle is still in the
// reset state and then writes the time base from its Init record. configure_output_channel comes
// after that and leaves the channel switched off for a start function to enable. At run time
// HAL_TIM_IRQHandler checks flags against interrupt enables and calls weak functions that a
// program can replace.
void write_time_base(TIM_TypeDef* tim, const TIM_Base_InitTypeDef& init) {
    uint32_t cr1 = tim->CR1;
    // Only the named fields change; other CR1 bits, such as CEN and OPM, keep their values.
    cr1 = (cr1 & ~(TIM_CR1_DIR | TIM_CR1_CMS)) | init.CounterMode;
    cr1 = (cr1 & ~TIM_CR1_CKD) | init.ClockDivision;
    cr1 = (cr1 & ~TIM_CR1_ARPE) | init.AutoReloadPreload;
    tim->CR1 = cr1;
    tim->ARR = init.Period;
    tim->PSC = init.Prescaler;
    if (is_advanced(tim)) tim->RCR = init.RepetitionCounter;
    // The prescaler is buffered until an update event. Forcing one loads it now and restarts the
    // counter; otherwise the first period would run at the old rate.
    tim->EGR = TIM_EGR_UG;
}

// State must be HAL_TIM_STATE_RESET (0) before the first call, or the hook is skipped. The hook
// runs ahead of any register write, so it can switch on the timer's clock.
HAL_StatusTypeDef init_handle(TIM_HandleTypeDef* htim, void (*msp_hook)(TIM_HandleTypeDef*)) {
    if (htim == nullptr) return HAL_ERROR;
    if (htim->State == HAL_TIM_STATE_RESET) {
        htim->Lock = HAL_UNLOCKED;
        msp_hook(htim);
    }
    htim->State = HAL_TIM_STATE_BUSY;
    write_time_base(htim->Instance, htim->Init);
    htim->State = HAL_TIM_STATE_READY;
    return HAL_OK;
}

void configure_output_channel(TIM_TypeDef* tim, const TIM_OC_InitTypeDef& config, uint32_t channel) {
    const uint32_t index = index_of(channel);
    const uint32_t shift = ccmr_shift(channel);

    // CCxS can only be written while the channel is off. Selector 0x08 (channel 3) moves CC1E from
    // bit 0 to bit 8.
    tim->CCER &= ~(TIM_CCER_CC1E << channel);
    hal::modify(ccmr_of(tim, channel), (TIM_CCMR1_OC1M | TIM_CCMR1_CC1S) << shift, config.OCMode << shift);

    uint32_t ccer = tim->CCER;
    ccer = (ccer & ~(TIM_CCER_CC1P << channel)) | (config.OCPolarity << channel);
    // Channel 4 has no complementary output, hence the limit to indexes 0 to 2.
    if (is_advanced(tim) && index < 3u) {
        ccer = (ccer & ~(TIM_CCER_CC1NP << channel)) | (config.OCNPolarity << channel);
        ccer &= ~(TIM_CCER_CC1NE << channel);
    }
    tim->CCER = ccer;

    if (is_advanced(tim)) {
        // CR2 holds two idle bits per channel: index 2 shifts by 4, taking OIS1 from bit 8 to bit
        // 12.
        const uint32_t idle_shift = index * 2u;
        const uint32_t idle_bits = index < 3u ? (TIM_CR2_OIS1 | TIM_CR2_OIS1N) : TIM_CR2_OIS1;
        const uint32_t idle = index < 3u ? (config.OCIdleState | config.OCNIdleState) : config.OCIdleState;
        hal::modify(tim->CR2, idle_bits << idle_shift, idle << idle_shift);
    }
    ccr_of(tim, channel) = config.Pulse;
}

}  // namespace hal::tim

namespace {

// One entry of the event dispatch: compare channels 1-4, then update, break,
// trigger and commutation.
void dispatch_channel(TIM_HandleTypeDef* htim, uint32_t flag, HAL_TIM_ActiveChannel active, uint32_t capture_select) {
    TIM_TypeDef* tim = htim->Instance;
    if ((tim->SR & flag) == 0u || (tim->DIER & flag) == 0u) return;
    // Writing 1 leaves a flag alone, so one store clears just this one; a read-modify-write could
    // lose a flag set in between.
    tim->SR = ~flag;
    htim->Channel = active;
    // Channels 1 and 2 share CCMR1, 3 and 4 CCMR2. A non-zero CCxS field means the channel is an
    // input, so the event is a capture.
    const volatile uint32_t& ccmr = (flag <= TIM_FLAG_CC2) ? tim->CCMR1 : tim->CCMR2;
    if ((ccmr & capture_select) != 0u) {
        HAL_TIM_IC_CaptureCallback(htim);
    } else {
        // The output mode is not examined: a compare match calls both callbacks, in this order.
        HAL_TIM_OC_DelayElapsedCallback(htim);
        HAL_TIM_PWM_PulseFinishedCallback(htim);
    }
    htim->Channel = HAL_TIM_ACTIVE_CHANNEL_CLEARED;
}

// Like dispatch_channel, but leaves htim->Channel untouched. One mask serves both registers
// because flag and enable share a bit position.
void dispatch_event(TIM_HandleTypeDef* htim, uint32_t flag, void (*callback)(TIM_HandleTypeDef*)) {
    TIM_TypeDef* tim = htim->Instance;
    if ((tim->SR & flag) == 0u || (tim->DIER & flag) == 0u) return;
    tim->SR = ~flag;
    callback(htim);
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_TIM_Base_Init(TIM_HandleTypeDef* htim) {
    return hal::tim::init_handle(htim, HAL_TIM_Base_MspInit);
}

// The time base again (on a handle already initialised the hook is not
// called), then one-pulse or repetitive mode.
HAL_StatusTypeDef HAL_TIM_OnePulse_Init(TIM_HandleTypeDef* htim, uint32_t OnePulseMode) {
    const HAL_StatusTypeDef status = hal::tim::init_handle(htim, HAL_TIM_OnePulse_MspInit);
    if (status != HAL_OK) return status;
    // The time base write preserves OPM, so it is set or cleared here; other bits of the argument
    // are dropped.
    hal::modify(htim->Instance->CR1, TIM_CR1_OPM, OnePulseMode & TIM_CR1_OPM);
    return HAL_OK;
}

// No state check: a repeated start sets the same two bits again.
HAL_StatusTypeDef HAL_TIM_Base_Start_IT(TIM_HandleTypeDef* htim) {
    htim->Instance->DIER |= TIM_IT_UPDATE;
    htim->Instance->CR1 |= TIM_CR1_CEN;
    return HAL_OK;
}

// Serves every pending and enabled event of the timer in one call, in a
// fixed order. Each flag is cleared before its callback, so an event that
// recurs during the callback raises the interrupt again.
void HAL_TIM_IRQHandler(TIM_HandleTypeDef* htim) {
    dispatch_channel(htim, TIM_FLAG_CC1, HAL_TIM_ACTIVE_CHANNEL_1, TIM_CCMR1_CC1S);
    dispatch_channel(htim, TIM_FLAG_CC2, HAL_TIM_ACTIVE_CHANNEL_2, TIM_CCMR1_CC2S);
    dispatch_channel(htim, TIM_FLAG_CC3, HAL_TIM_ACTIVE_CHANNEL_3, TIM_CCMR2_CC3S);
    dispatch_channel(htim, TIM_FLAG_CC4, HAL_TIM_ACTIVE_CHANNEL_4, TIM_CCMR2_CC4S);
    dispatch_event(htim, TIM_FLAG_UPDATE, HAL_TIM_PeriodElapsedCallback);
    dispatch_event(htim, TIM_FLAG_BREAK, HAL_TIMEx_BreakCallback);
    dispatch_event(htim, TIM_FLAG_TRIGGER, HAL_TIM_TriggerCallback);
    dispatch_event(htim, TIM_FLAG_COM, HAL_TIMEx_CommutationCallback);
}

// Whichever init function first takes a handle out of reset decides which of these hooks runs;
// later inits call none.
__attribute__((weak)) void HAL_TIM_Base_MspInit(TIM_HandleTypeDef*) {}
__attribute__((weak)) void HAL_TIM_OC_MspInit(TIM_HandleTypeDef*) {}
__attribute__((weak)) void HAL_TIM_PWM_MspInit(TIM_HandleTypeDef*) {}
__attribute__((weak)) void HAL_TIM_OnePulse_MspInit(TIM_HandleTypeDef*) {}
// One definition serves all timers, so a replacement must tell them apart by the handle.
__attribute__((weak)) void HAL_TIM_PeriodElapsedCallback(TIM_HandleTypeDef*) {}
__attribute__((weak)) void HAL_TIM_OC_DelayElapsedCallback(TIM_HandleTypeDef*) {}
__attribute__((weak)) void HAL_TIM_IC_CaptureCallback(TIM_HandleTypeDef*) {}
__attribute__((weak)) void HAL_TIM_PWM_PulseFinishedCallback(TIM_HandleTypeDef*) {}
__attribute__((weak)) void HAL_TIM_TriggerCallback(TIM_HandleTypeDef*) {}
__attribute__((weak)) void HAL_TIMEx_BreakCallback(TIM_HandleTypeDef*) {}
__attribute__((weak)) void HAL_TIMEx_CommutationCallback(TIM_HandleTypeDef*) {}

}  // extern "C"
