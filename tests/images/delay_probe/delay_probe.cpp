// delay_probe: HAL_Delay(0), HAL_Delay(1000), and HAL_Delay(1000) started
// 500 ticks before the 32-bit tick counter wraps.
//
// What the host observes:
// - Pin markers: PB8, PB9, PB10 go high right before the first, second and
//   third delay and low right after it, so each high phase is one delay.
// - `probe_results` (RAM; results.h): each step's requested delay and uwTick
//   right before and after the call, then the done marker. Each step's
//   after - before (unsigned) is at least requested + 1.
#include <cstdint>

#include "gpio.h"
#include "main.h"
#include "results.h"

namespace {

constexpr uint32_t kTicksBeforeWrap = 500;

}  // namespace

extern "C" {
__attribute__((used)) volatile delay_probe::Results probe_results;
}

namespace {

void timed_delay(uint32_t step, uint16_t marker, uint32_t ms) {
    probe_results.steps[step].requested = ms;
    HAL_GPIO_WritePin(GPIOB, marker, GPIO_PIN_SET);
    probe_results.steps[step].tick_before = HAL_GetTick();
    HAL_Delay(ms);
    probe_results.steps[step].tick_after = HAL_GetTick();
    HAL_GPIO_WritePin(GPIOB, marker, GPIO_PIN_RESET);
}

}  // namespace

int main(void) {
    HAL_Init();
    SystemClock_Config();
    MX_GPIO_Init();

    timed_delay(0, GPIO_PIN_8, 0);
    timed_delay(1, GPIO_PIN_9, 1000);
    uwTick = 0xFFFFFFFFu - kTicksBeforeWrap;  // one aligned store; the tick keeps counting from here
    timed_delay(2, GPIO_PIN_10, 1000);

    probe_results.done = probe::kDone;
    for (;;) {
    }
}
