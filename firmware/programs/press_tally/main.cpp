// press_tally: no software is on the input path. TIM2 counts the filtered
// falling edges of PA0 up to 50 and back down to 0; four times a second main
// reads the counter and shows it in columns 12-14 of row 1.
#include "main.h"

#include <cstdio>

#include "gpio.h"
#include "lcd_hd44780_lib.h"
#include "tim.h"

int main(void) {
    char lWcisniecTekst[6];

    HAL_Init();
    SystemClock_Config();
    MX_GPIO_Init();
    MX_TIM2_Init();
    LCD_Initialize();
    LCD_WriteCommand(HD44780_CLEAR);
    LCD_WriteText("Liczba wcisniec:");

    // Presses count from here on, not during the set-up.
    htim2.Instance->CR1 |= TIM_CR1_CEN;

    // "%3lu" right-aligns in three cells, so a shorter value leaves no digit
    // of a longer one behind.
    for (;;) {
        std::sprintf(lWcisniecTekst, "%3lu", static_cast<unsigned long>(htim2.Instance->CNT));
        LCD_WriteTextXY(lWcisniecTekst, 12, 1);
        HAL_Delay(250);
    }
}
