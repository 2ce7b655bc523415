// HD44780 driver: strobes, status reads, transfers and start-up. Every step is
// one HAL pin call, so the pin calls' own durations make the enable pulse and
// the set-up times; the start-up waits are counted loops.
#include "lcd_hd44780_lib.h"

extern "C" {
GPIO_InitTypeDef GPIO_InitStruct;
}

namespace {

constexpr uint16_t kDataPins = LCD_D4 | LCD_D5 | LCD_D6 | LCD_D7;
constexpr uint16_t kControlPins = LCD_RS | LCD_RW | LCD_EN;

GPIO_PinState level(uint32_t bits) { return bits != 0u ? GPIO_PIN_SET : GPIO_PIN_RESET; }

// Empty iterations of a counter that lives in memory, so none can be dropped.
void count_to(uint32_t limit) {
    volatile uint32_t i = 0;
    while (i < limit) {
        i = i + 1;
    }
}

void configure_data_pins(uint32_t mode, uint32_t pull) {
    GPIO_InitStruct.Pin = kDataPins;
    GPIO_InitStruct.Mode = mode;
    GPIO_InitStruct.Pull = pull;
    GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_MEDIUM;
    HAL_GPIO_Init(LCD_GPIO, &GPIO_InitStruct);
}

// Polls until the controller is no longer busy, giving up after `polls` reads.
void wait_while_busy(uint32_t polls) {
    for (uint32_t i = 0; i < polls; ++i) {
        if ((LCD_ReadStatus() & HD44780_BUSY_FLAG) == 0u) return;
    }
}

uint32_t busy_polls_after(uint8_t command) {
    const bool clear_or_home = command == HD44780_CLEAR || (command & 0xFEu) == HD44780_HOME;
    return clear_or_home ? LCD_BUSY_POLLS_LONG : LCD_BUSY_POLLS;
}

void write_byte(uint8_t byte) {
    LCD_WriteNibble(static_cast<uint8_t>(byte >> 4));
    LCD_WriteNibble(static_cast<uint8_t>(byte & 0x0Fu));
}

}  // namespace

extern "C" {

void LCD_WriteNibble(uint8_t nibbleToWrite) {
    HAL_GPIO_WritePin(LCD_GPIO, LCD_EN, GPIO_PIN_SET);
    HAL_GPIO_WritePin(LCD_GPIO, LCD_D4, level(nibbleToWrite & 0x01u));
    HAL_GPIO_WritePin(LCD_GPIO, LCD_D5, level(nibbleToWrite & 0x02u));
    HAL_GPIO_WritePin(LCD_GPIO, LCD_D6, level(nibbleToWrite & 0x04u));
    HAL_GPIO_WritePin(LCD_GPIO, LCD_D7, level(nibbleToWrite & 0x08u));
    HAL_GPIO_WritePin(LCD_GPIO, LCD_EN, GPIO_PIN_RESET);  // the controller latches here
}

uint8_t LCD_ReadNibble(void) {
    uint8_t nibble = 0;
    HAL_GPIO_WritePin(LCD_GPIO, LCD_EN, GPIO_PIN_SET);
    if (HAL_GPIO_ReadPin(LCD_GPIO, LCD_D4) != GPIO_PIN_RESET) nibble |= 0x01u;
    if (HAL_GPIO_ReadPin(LCD_GPIO, LCD_D5) != GPIO_PIN_RESET) nibble |= 0x02u;
    if (HAL_GPIO_ReadPin(LCD_GPIO, LCD_D6) != GPIO_PIN_RESET) nibble |= 0x04u;
    if (HAL_GPIO_ReadPin(LCD_GPIO, LCD_D7) != GPIO_PIN_RESET) nibble |= 0x08u;
    HAL_GPIO_WritePin(LCD_GPIO, LCD_EN, GPIO_PIN_RESET);
    return nibble;
}

uint8_t LCD_ReadStatus(void) {
    configure_data_pins(GPIO_MODE_INPUT, GPIO_PULLUP);
    HAL_GPIO_WritePin(LCD_GPIO, LCD_RW, GPIO_PIN_SET);
    HAL_GPIO_WritePin(LCD_GPIO, LCD_RS, GPIO_PIN_RESET);
    uint8_t status = static_cast<uint8_t>(LCD_ReadNibble() << 4);  // busy flag and AC6..4 first
    status = static_cast<uint8_t>(status | LCD_ReadNibble());
    configure_data_pins(GPIO_MODE_OUTPUT_PP, GPIO_NOPULL);
    return status;
}

void LCD_WriteCommand(uint8_t commandToWrite) {
    HAL_GPIO_WritePin(LCD_GPIO, LCD_RS | LCD_RW, GPIO_PIN_RESET);
    write_byte(commandToWrite);
    wait_while_busy(busy_polls_after(commandToWrite));
}

void LCD_WriteData(uint8_t dataToWrite) {
    HAL_GPIO_WritePin(LCD_GPIO, LCD_RW, GPIO_PIN_RESET);
    HAL_GPIO_WritePin(LCD_GPIO, LCD_RS, GPIO_PIN_SET);
    write_byte(dataToWrite);
    wait_while_busy(LCD_BUSY_POLLS);
}

void LCD_WriteText(const char* text) {
    for (; *text != '\0'; ++text) LCD_WriteData(static_cast<uint8_t>(*text));
}

void LCD_GoTo(uint8_t x, uint8_t y) {
    // Formed in 8 bits: rows 2 and 3 land on the addresses of rows 0 and 1.
    const uint8_t address = static_cast<uint8_t>(x + 64u * y);
    LCD_WriteCommand(static_cast<uint8_t>(HD44780_DDRAM_SET | address));
}

void LCD_WriteTextXY(const char* text, uint8_t x, uint8_t y) {
    LCD_GoTo(x, y);
    LCD_WriteText(text);
}

void LCD_Initialize(void) {
    __HAL_RCC_GPIOC_CLK_ENABLE();
    GPIO_InitStruct.Pin = kDataPins | kControlPins;
    GPIO_InitStruct.Mode = GPIO_MODE_OUTPUT_PP;
    GPIO_InitStruct.Pull = GPIO_NOPULL;
    GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_MEDIUM;
    HAL_GPIO_Init(LCD_GPIO, &GPIO_InitStruct);
    HAL_GPIO_WritePin(LCD_GPIO, kControlPins, GPIO_PIN_RESET);

    // Initialisation by instruction: three bare 0x3 nibbles bring the
    // controller into 8-bit mode from any state, 0x2 switches it to 4 bits.
    // The busy flag cannot be read before that, hence the counted waits.
    count_to(300000);
    volatile uint8_t repeat = 0;
    while (repeat < 3u) {
        LCD_WriteNibble(0x3);
        count_to(30000);
        repeat = static_cast<uint8_t>(repeat + 1u);
    }
    LCD_WriteNibble(0x2);
    count_to(6000);

    LCD_WriteCommand(HD44780_FUNCTION_SET | HD44780_4_BIT | HD44780_TWO_LINE | HD44780_FONT5x7);
    LCD_WriteCommand(HD44780_DISPLAY_ONOFF | HD44780_DISPLAY_OFF | HD44780_CURSOR_OFF | HD44780_CURSOR_NOBLINK);
    LCD_WriteCommand(HD44780_CLEAR);
    LCD_WriteCommand(HD44780_ENTRY_MODE | HD44780_EM_INCREMENT | HD44780_EM_SHIFT_CURSOR);
    LCD_WriteCommand(HD44780_DISPLAY_ONOFF | HD44780_DISPLAY_ON | HD44780_CURSOR_OFF | HD44780_CURSOR_NOBLINK);
}

}  // extern "C"
