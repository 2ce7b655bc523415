// The display changes hands once: main owns it until the start-up screen is
// written, the RTC interrupt from then on. Both flags start false at every
// reset (zero-initialised RAM).
#pragma once

extern "C" {
// Main's last display work after LCD_Initialize: clears the display, writes
// the start-up screen (zero time and date) and hands the display over to the
// RTC interrupt, making up for an update the interrupt left out before.
void clock_screen_start(void);

// The RTC interrupt's display update, run after the HAL's interrupt routine
// at every entry of RTC_IRQHandler.
void clock_screen_show(void);

// Set by main after its last display call; from then on only the RTC
// interrupt uses the display.
extern volatile bool clock_screen_handed_over;
// Set by the RTC interrupt when a second event came before the hand-over and
// its update was left out.
extern volatile bool clock_screen_update_missed;
}
