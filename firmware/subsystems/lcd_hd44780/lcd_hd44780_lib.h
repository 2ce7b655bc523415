// HD44780 character display on a 4-bit bus on port C, with busy-flag polling.
//
// Call LCD_Initialize once, after the system clock runs at 72 MHz and before
// any other call. The driver is not re-entrant: two contexts must never be
// inside it at once.
//
// Busy-flag wait: every transfer polls the status until the busy flag clears,
// for at most LCD_BUSY_POLLS status reads (LCD_BUSY_POLLS_LONG after clear
// and return home), then abandons the wait and returns. A status read is some
// 640 instructions (two HAL_GPIO_Init calls, each over the port's 16 pins, and
// ten pin calls), so it lasts at least 8.9 us at 72 MHz even at one
// instruction per cycle: 16 reads cover at least 142 us, 2.7 times the 53 us
// an instruction takes at the slowest oscillator in the controller's range
// (190 kHz), and 512 reads at least 4.5 ms, twice the 2.16 ms of clear and
// home there. So a display that answers is always waited for, and one that
// does not (D7 then reads high through the pull-up) costs at most 16 status
// reads, some 0.15-0.3 ms, per transfer, and 512 for a clear.
#pragma once

#include <cstdint>

#include "hal/hal.h"

// Pins, all on one port. The data lines run in reverse order. Pins and codes
// are macros with plain values, so that code may test them with #if.
#define LCD_GPIO GPIOC
#define LCD_D4 0x0008u  // GPIO_PIN_3
#define LCD_D5 0x0004u  // GPIO_PIN_2
#define LCD_D6 0x0002u  // GPIO_PIN_1
#define LCD_D7 0x0001u  // GPIO_PIN_0
#define LCD_RS 0x1000u  // GPIO_PIN_12, 0 command/status, 1 data
#define LCD_RW 0x0800u  // GPIO_PIN_11, 0 write, 1 read
#define LCD_EN 0x0400u  // GPIO_PIN_10, enable strobe
static_assert(LCD_D4 == GPIO_PIN_3);
static_assert(LCD_D5 == GPIO_PIN_2);
static_assert(LCD_D6 == GPIO_PIN_1);
static_assert(LCD_D7 == GPIO_PIN_0);
static_assert(LCD_RS == GPIO_PIN_12);
static_assert(LCD_RW == GPIO_PIN_11);
static_assert(LCD_EN == GPIO_PIN_10);

// Commands; a command byte is the code ORed with its flags.
#define HD44780_CLEAR 0x01
#define HD44780_HOME 0x02

#define HD44780_ENTRY_MODE 0x04
#define HD44780_EM_SHIFT_CURSOR 0x00
#define HD44780_EM_SHIFT_DISPLAY 0x01
#define HD44780_EM_DECREMENT 0x00
#define HD44780_EM_INCREMENT 0x02

#define HD44780_DISPLAY_ONOFF 0x08
#define HD44780_DISPLAY_OFF 0x00
#define HD44780_DISPLAY_ON 0x04
#define HD44780_CURSOR_OFF 0x00
#define HD44780_CURSOR_ON 0x02
#define HD44780_CURSOR_NOBLINK 0x00
#define HD44780_CURSOR_BLINK 0x01

#define HD44780_DISPLAY_CURSOR_SHIFT 0x10
#define HD44780_SHIFT_CURSOR 0x00
#define HD44780_SHIFT_DISPLAY 0x08
#define HD44780_SHIFT_LEFT 0x00
#define HD44780_SHIFT_RIGHT 0x04

#define HD44780_FUNCTION_SET 0x20
#define HD44780_FONT5x7 0x00
#define HD44780_FONT5x10 0x04
#define HD44780_ONE_LINE 0x00
#define HD44780_TWO_LINE 0x08
#define HD44780_4_BIT 0x00
#define HD44780_8_BIT 0x10

#define HD44780_CGRAM_SET 0x40  // CGRAM address in the low 6 bits
#define HD44780_DDRAM_SET 0x80  // display-data address in the low 7 bits

// Status byte: busy flag in bit 7, address counter in bits 0-6.
#define HD44780_BUSY_FLAG 0x80

// Bounds of the busy-flag wait, in status reads (see above).
#define LCD_BUSY_POLLS 16u
#define LCD_BUSY_POLLS_LONG 512u

extern "C" {
extern GPIO_InitTypeDef GPIO_InitStruct;  // scratch of LCD_Initialize and LCD_ReadStatus

void LCD_Initialize(void);
void LCD_WriteCommand(uint8_t commandToWrite);
void LCD_WriteData(uint8_t dataToWrite);
void LCD_WriteText(const char* text);
void LCD_GoTo(uint8_t x, uint8_t y);
void LCD_WriteTextXY(const char* text, uint8_t x, uint8_t y);
void LCD_WriteNibble(uint8_t nibbleToWrite);
uint8_t LCD_ReadNibble(void);
uint8_t LCD_ReadStatus(void);
}
