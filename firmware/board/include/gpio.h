// LED bank and key pins.
#pragma once

extern "C" void MX_GPIO_Init(void);
