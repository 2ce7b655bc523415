// Timer pulse-width modulation.
#include "hal/tim_internal.h"

extern "C" {

HAL_StatusTypeDef HAL_TIM_PWM_Init(TIM_HandleTypeDef* htim) {
    return hal::tim::init_handle(htim, HAL_TIM_PWM_MspInit);
}

// As the output-compare set-up, plus the compare preload (a new compare value
// takes effect at the next update, so every cycle is whole) and fast mode.
HAL_StatusTypeDef HAL_TIM_PWM_ConfigChannel(TIM_HandleTypeDef* htim, TIM_OC_InitTypeDef* sConfig, uint32_t Channel) {
    if (!hal::try_lock(*htim)) return HAL_BUSY;
    htim->State = HAL_TIM_STATE_BUSY;
    TIM_TypeDef* tim = htim->Instance;
    hal::tim::configure_output_channel(tim, *sConfig, Channel);
    const uint32_t shift = hal::tim::ccmr_shift(Channel);
    volatile uint32_t& ccmr = hal::tim::ccmr_of(tim, Channel);
    ccmr |= TIM_CCMR1_OC1PE << shift;
    hal::modify(ccmr, TIM_CCMR1_OC1FE << shift, (sConfig->OCFastMode & TIM_CCMR1_OC1FE) << shift);
    htim->State = HAL_TIM_STATE_READY;
    hal::unlock(*htim);
    return HAL_OK;
}

HAL_StatusTypeDef HAL_TIM_PWM_Start(TIM_HandleTypeDef* htim, uint32_t Channel) {
    TIM_TypeDef* tim = htim->Instance;
    tim->CCER |= TIM_CCx_ENABLE << Channel;
    if (hal::tim::is_advanced(tim)) tim->BDTR |= TIM_BDTR_MOE;
    tim->CR1 |= TIM_CR1_CEN;
    return HAL_OK;
}

}  // extern "C"
