// Configuration of the RTC test images: seconds_beacon's own (the clock tree
// with the watch crystal as RTC clock, the RTC set-up with its second
// interrupt), so the probes run the set-up the program runs. The LED bank
// PB8..PB15 serves as markers.
#pragma once

#include "../../../firmware/programs/seconds_beacon/program_config.h"
