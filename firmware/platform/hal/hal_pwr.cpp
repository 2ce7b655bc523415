// Backup-domain write access.
#include "hal/hal.h"

extern "C" {

void HAL_PWR_EnableBkUpAccess(void) { PWR->CR |= PWR_CR_DBP; }

void HAL_PWR_DisableBkUpAccess(void) { PWR->CR &= ~PWR_CR_DBP; }

}  // extern "C"
