// calendar_dates_probe: calendar_clock's own configuration (board, RTC
// calendar set-up, clock screen), so the probe runs what the program runs.
#pragma once

#include "../../../firmware/programs/calendar_clock/program_config.h"
