// Timer extensions: master mode, break and dead time, complementary outputs.
#pragma once

#include "hal/hal_tim.h"

// Records and constants for a timer's trigger output, break input, dead time and complementary
// outputs. The constants already sit at their register positions, so the configuration functions
// mask and combine them without shifting. Both configuration functions return HAL_BUSY if the
// handle is locked, and neither starts the counter; HAL_TIMEx_OCN_Start_IT does.
struct TIM_MasterConfigTypeDef {
    uint32_t MasterOutputTrigger;  // TIM_TRGO_x, into CR2.MMS
    uint32_t MasterSlaveMode;      // TIM_MASTERSLAVEMODE_x, into SMCR.MSM
};

// The record replaces the whole of BDTR, so every field must be filled in. Excess bits are masked
// off: a DeadTime of 0x1FF is written as 0xFF.
struct TIM_BreakDeadTimeConfigTypeDef {
    uint32_t OffStateRunMode;
    uint32_t OffStateIDLEMode;
    uint32_t LockLevel;
    uint32_t DeadTime;
    uint32_t BreakState;
    uint32_t BreakPolarity;
    uint32_t AutomaticOutput;
};

inline constexpr uint32_t TIM_TRGO_RESET = 0x00u;
inline constexpr uint32_t TIM_TRGO_ENABLE = 0x10u;
inline constexpr uint32_t TIM_TRGO_UPDATE = 0x20u;
inline constexpr uint32_t TIM_MASTERSLAVEMODE_DISABLE = 0x00u;
inline constexpr uint32_t TIM_MASTERSLAVEMODE_ENABLE = TIM_SMCR_MSM;

inline constexpr uint32_t TIM_OSSR_DISABLE = 0x00u;
inline constexpr uint32_t TIM_OSSR_ENABLE = TIM_BDTR_OSSR;
inline constexpr uint32_t TIM_OSSI_DISABLE = 0x00u;
inline constexpr uint32_t TIM_OSSI_ENABLE = TIM_BDTR_OSSI;
// The hardware accepts the lock level once after a reset; higher levels freeze more settings.
inline constexpr uint32_t TIM_LOCKLEVEL_OFF = 0x000u;
inline constexpr uint32_t TIM_LOCKLEVEL_1 = 0x100u;
inline constexpr uint32_t TIM_LOCKLEVEL_2 = 0x200u;
inline constexpr uint32_t TIM_LOCKLEVEL_3 = 0x300u;
inline constexpr uint32_t TIM_BREAK_DISABLE = 0x00u;
inline constexpr uint32_t TIM_BREAK_ENABLE = TIM_BDTR_BKE;
inline constexpr uint32_t TIM_BREAKPOLARITY_LOW = 0x00u;
inline constexpr uint32_t TIM_BREAKPOLARITY_HIGH = TIM_BDTR_BKP;
inline constexpr uint32_t TIM_AUTOMATICOUTPUT_DISABLE = 0x00u;
inline constexpr uint32_t TIM_AUTOMATICOUTPUT_ENABLE = TIM_BDTR_AOE;

extern "C" {
HAL_StatusTypeDef HAL_TIMEx_MasterConfigSynchronization(TIM_HandleTypeDef* htim, TIM_MasterConfigTypeDef* sMasterConfig);
// Call this before HAL_TIMEx_OCN_Start_IT, because it clears the main output enable which that
// function sets.
HAL_StatusTypeDef HAL_TIMEx_ConfigBreakDeadTime(TIM_HandleTypeDef* htim, TIM_BreakDeadTimeConfigTypeDef* sBreakDeadTimeConfig);
HAL_StatusTypeDef HAL_TIMEx_OCN_Start_IT(TIM_HandleTypeDef* htim, uint32_t Channel);

void HAL_TIMEx_BreakCallback(TIM_HandleTypeDef* htim);
void HAL_TIMEx_CommutationCallback(TIM_HandleTypeDef* htim);
}
