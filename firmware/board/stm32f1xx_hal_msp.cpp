// System-level set-up, called from HAL_Init once the tick runs.
#include "main.h"
#include "program_config.h"

static_assert(board::valid_pins(program::board.pins), "invalid pin configuration in program_config.h");

extern "C" void HAL_MspInit(void) {
    __HAL_RCC_AFIO_CLK_ENABLE();
    __HAL_RCC_PWR_CLK_ENABLE();  // stays on: backup-domain access needs it later
    if constexpr (program::board.priority_group_1) {
        HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_1);
    }
    __HAL_AFIO_REMAP_SWJ_ENABLE();
}
