// The RTC interrupt's second half: after the HAL has passed the second event
// on (PB8), time and date on the display.
//
// Screen: row 0 "RTC:" and the time right-aligned in columns 7-15, row 1 the
// date as 20YY-MM-DD in columns 6-15. A read of time or date that the HAL
// reports as failed shows dashes in its field instead of whatever the record
// holds: the locals start zeroed and a field is formatted only from a read
// that returned HAL_OK.
#include <atomic>
#include <cstdio>

#include "clock_screen.h"
#include "lcd_hd44780_lib.h"
#include "rtc.h"

namespace {

constexpr uint8_t kTimeColumn = 7, kDateColumn = 6;
constexpr const char* kNoTime = " --:--:--";
constexpr const char* kNoDate = "----------";

}  // namespace

extern "C" {
volatile bool clock_screen_handed_over;
volatile bool clock_screen_update_missed;
}

extern "C" void clock_screen_start(void) {
    LCD_WriteCommand(HD44780_CLEAR);
    LCD_WriteText("RTC:");
    LCD_WriteTextXY("0:00:00", 9, 0);
    LCD_WriteTextXY("0000-00-00", 6, 1);

    // No display access of main may move past the hand-over.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    clock_screen_handed_over = true;
    if (clock_screen_update_missed) HAL_NVIC_SetPendingIRQ(RTC_IRQn);
}

extern "C" void clock_screen_show(void) {
    static char stanRTCTekst[17];
    RTC_TimeTypeDef Czas = {};
    RTC_DateTypeDef Data = {};

    // Until main hands the display over, main may be in the middle of
    // MX_RTC_Init (hrtc) or of a display call: leave both alone.
    if (!clock_screen_handed_over) {
        clock_screen_update_missed = true;
        return;
    }

    // The second flag rises one RTC clock (30.5 us) before the counter moves
    // on, and the handler gets here sooner: wait for the registers' next
    // synchronisation, which brings the new second. If it never comes (no RTC
    // clock), the reads below go ahead with what the registers hold.
    (void)HAL_RTC_WaitForSynchro(&hrtc);
    const HAL_StatusTypeDef time_status = HAL_RTC_GetTime(&hrtc, &Czas, RTC_FORMAT_BIN);
    const HAL_StatusTypeDef date_status = HAL_RTC_GetDate(&hrtc, &Data, RTC_FORMAT_BIN);

    if (time_status == HAL_OK) {
        sprintf(stanRTCTekst, "%3i:%02i:%02i", Czas.Hours, Czas.Minutes, Czas.Seconds);
        LCD_WriteTextXY(stanRTCTekst, kTimeColumn, 0);
    } else {
        LCD_WriteTextXY(kNoTime, kTimeColumn, 0);
    }
    if (date_status == HAL_OK) {
        sprintf(stanRTCTekst, "20%02i-%02i-%02i", Data.Year, Data.Month, Data.Date);
        LCD_WriteTextXY(stanRTCTekst, kDateColumn, 1);
    } else {
        LCD_WriteTextXY(kNoDate, kDateColumn, 1);
    }
}
