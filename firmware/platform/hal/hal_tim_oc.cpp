// Timer output compare.
#include "hal/tim_internal.h"

extern "C" {

HAL_StatusTypeDef HAL_TIM_OC_Init(TIM_HandleTypeDef* htim) {
    return hal::tim::init_handle(htim, HAL_TIM_OC_MspInit);
}

HAL_StatusTypeDef HAL_TIM_OC_ConfigChannel(TIM_HandleTypeDef* htim, TIM_OC_InitTypeDef* sConfig, uint32_t Channel) {
    if (!hal::try_lock(*htim)) return HAL_BUSY;
    htim->State = HAL_TIM_STATE_BUSY;
    hal::tim::configure_output_channel(htim->Instance, *sConfig, Channel);
    htim->State = HAL_TIM_STATE_READY;
    hal::unlock(*htim);
    return HAL_OK;
}

// No state check. On TIM1 the main output enable lets the channel reach its pin.
HAL_StatusTypeDef HAL_TIM_OC_Start_IT(TIM_HandleTypeDef* htim, uint32_t Channel) {
    TIM_TypeDef* tim = htim->Instance;
    tim->DIER |= hal::tim::interrupt_of(Channel);
    tim->CCER |= TIM_CCx_ENABLE << Channel;
    if (hal::tim::is_advanced(tim)) tim->BDTR |= TIM_BDTR_MOE;
    tim->CR1 |= TIM_CR1_CEN;
    return HAL_OK;
}

}  // extern "C"
