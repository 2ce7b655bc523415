// Timer master mode, break/dead time and complementary outputs.
#include "hal/tim_internal.h"

extern "C" {

HAL_StatusTypeDef HAL_TIMEx_MasterConfigSynchronization(TIM_HandleTypeDef* htim, TIM_MasterConfigTypeDef* sMasterConfig) {
    if (!hal::try_lock(*htim)) return HAL_BUSY;
    htim->State = HAL_TIM_STATE_BUSY;
    hal::modify(htim->Instance->CR2, TIM_CR2_MMS, sMasterConfig->MasterOutputTrigger & TIM_CR2_MMS);
    hal::modify(htim->Instance->SMCR, TIM_SMCR_MSM, sMasterConfig->MasterSlaveMode & TIM_SMCR_MSM);
    htim->State = HAL_TIM_STATE_READY;
    hal::unlock(*htim);
    return HAL_OK;
}

// Writes BDTR in one store; the main output enable is not part of the record
// and ends cleared.
HAL_StatusTypeDef HAL_TIMEx_ConfigBreakDeadTime(TIM_HandleTypeDef* htim, TIM_BreakDeadTimeConfigTypeDef* sBreakDeadTimeConfig) {
    if (!hal::try_lock(*htim)) return HAL_BUSY;
    const TIM_BreakDeadTimeConfigTypeDef& c = *sBreakDeadTimeConfig;
    htim->Instance->BDTR = (c.DeadTime & TIM_BDTR_DTG) | (c.LockLevel & TIM_BDTR_LOCK) |
                           (c.OffStateIDLEMode & TIM_BDTR_OSSI) | (c.OffStateRunMode & TIM_BDTR_OSSR) |
                           (c.BreakState & TIM_BDTR_BKE) | (c.BreakPolarity & TIM_BDTR_BKP) |
                           (c.AutomaticOutput & TIM_BDTR_AOE);
    hal::unlock(*htim);
    return HAL_OK;
}

// No state check. Enables the channel's compare and the break interrupt, the
// complementary output and the main output, and runs the counter.
HAL_StatusTypeDef HAL_TIMEx_OCN_Start_IT(TIM_HandleTypeDef* htim, uint32_t Channel) {
    TIM_TypeDef* tim = htim->Instance;
    tim->DIER |= hal::tim::interrupt_of(Channel) | TIM_IT_BREAK;
    tim->CCER |= TIM_CCxN_ENABLE << Channel;
    tim->BDTR |= TIM_BDTR_MOE;
    tim->CR1 |= TIM_CR1_CEN;
    return HAL_OK;
}

}  // extern "C"
