// Set-up failures are neither reported nor retried.
#include "main.h"

extern "C" void Error_Handler(void) {}
