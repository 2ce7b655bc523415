// Power controller: write access to the backup domain.
#pragma once

#include "hal/hal_def.h"

extern "C" {
void HAL_PWR_EnableBkUpAccess(void);
void HAL_PWR_DisableBkUpAccess(void);
}
