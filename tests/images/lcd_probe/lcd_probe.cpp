// lcd_probe: the display driver's calls, one after the other, for the host to
// follow on the display's bus.
//
// What the host observes:
// - PB8 high around LCD_Initialize.
// - PB9 high around the positioning and text calls: LCD_GoTo(7, 0), (6, 1),
//   (12, 1), (0, 0), (3, 2), (5, 3); LCD_WriteText(""); LCD_WriteTextXY("",
//   4, 1); LCD_WriteCommand(0x5A); LCD_WriteTextXY of 20 characters at (0, 0);
//   LCD_WriteTextXY("row1", 0, 1).
// - PB10 high around one LCD_WriteData('x'), PB11 around one
//   LCD_WriteCommand(HD44780_CLEAR): each one transfer and its busy wait.
// - `probe_results` (RAM; results.h): the driver's two bounds of status
//   reads, then the done marker once every call has returned.
#include <cstdint>

#include "gpio.h"
#include "lcd_hd44780_lib.h"
#include "main.h"
#include "results.h"

extern "C" {
__attribute__((used)) volatile lcd_probe::Results probe_results;
}

namespace {

void mark(uint16_t pin, bool high) { HAL_GPIO_WritePin(GPIOB, pin, high ? GPIO_PIN_SET : GPIO_PIN_RESET); }

}  // namespace

int main(void) {
    HAL_Init();
    SystemClock_Config();
    MX_GPIO_Init();
    probe_results.busy_polls = LCD_BUSY_POLLS;
    probe_results.busy_polls_long = LCD_BUSY_POLLS_LONG;

    mark(GPIO_PIN_8, true);
    LCD_Initialize();
    mark(GPIO_PIN_8, false);

    mark(GPIO_PIN_9, true);
    LCD_GoTo(7, 0);
    LCD_GoTo(6, 1);
    LCD_GoTo(12, 1);
    LCD_GoTo(0, 0);
    LCD_GoTo(3, 2);
    LCD_GoTo(5, 3);
    LCD_WriteText("");
    LCD_WriteTextXY("", 4, 1);
    LCD_WriteCommand(0x5A);
    LCD_WriteTextXY("0123456789ABCDEFGHIJ", 0, 0);
    LCD_WriteTextXY("row1", 0, 1);
    mark(GPIO_PIN_9, false);

    mark(GPIO_PIN_10, true);
    LCD_WriteData('x');
    mark(GPIO_PIN_10, false);

    mark(GPIO_PIN_11, true);
    LCD_WriteCommand(HD44780_CLEAR);
    mark(GPIO_PIN_11, false);

    probe_results.done = probe::kDone;
    for (;;) {
    }
}
