// tim_clock_probe: HAL_TIM_ConfigClockSource with every clock source, and
// HAL_TIM_OnePulse_Init, on TIM2 with its counter stopped.
//
// What the host observes in `probe_results` (RAM; results.h): for each case
// of kCases the status returned, then SMCR, CCMR1 and CCER after the call
// (before each call SMCR holds kStaleSmcr and CCMR1, CCER hold 0); then what
// HAL_TIM_OnePulse_Init did; then the done marker.
#include <cstdint>

#include "gpio.h"
#include "main.h"
#include "results.h"

namespace {

// Every slave-mode, trigger and ETR bit set, MSM clear.
constexpr uint32_t kStaleSmcr = 0xFF77u;

struct Case {
    uint32_t source, polarity, prescaler, filter;
    bool locked;
};

constexpr Case kCases[] = {
    {TIM_CLOCKSOURCE_INTERNAL, 0, 0, 0, false},
    {TIM_CLOCKSOURCE_ETRMODE2, TIM_CLOCKPOLARITY_INVERTED, TIM_CLOCKPRESCALER_DIV1, 15, false},
    {TIM_CLOCKSOURCE_ETRMODE2, TIM_CLOCKPOLARITY_NONINVERTED, TIM_CLOCKPRESCALER_DIV8, 3, false},
    {TIM_CLOCKSOURCE_ETRMODE1, TIM_CLOCKPOLARITY_INVERTED, TIM_CLOCKPRESCALER_DIV2, 5, false},
    {TIM_CLOCKSOURCE_TI1, TIM_CLOCKPOLARITY_FALLING, 0, 4, false},
    {TIM_CLOCKSOURCE_TI2, TIM_CLOCKPOLARITY_RISING, 0, 10, false},
    {TIM_CLOCKSOURCE_TI1ED, 0, 0, 2, false},
    {TIM_CLOCKSOURCE_ITR1, 0, 0, 0, false},
    {TIM_CLOCKSOURCE_ITR3, 0, 0, 0, false},
    {TIM_CLOCKSOURCE_ETRMODE2, TIM_CLOCKPOLARITY_INVERTED, TIM_CLOCKPRESCALER_DIV1, 16, false},  // filter too big
    {TIM_CLOCKSOURCE_TI1, TIM_CLOCKPOLARITY_INVERTED, 0, 0, false},  // an ETR polarity for TI1
    {0x3000u, 0, 0, 0, false},                                        // no such source
    {TIM_CLOCKSOURCE_ETRMODE2, TIM_CLOCKPOLARITY_INVERTED, 0, 15, true},  // handle locked
};
using tim_clock_probe::kCaseCount;
static_assert(sizeof(kCases) / sizeof(kCases[0]) == kCaseCount, "one result record per case");

}  // namespace

extern "C" {
__attribute__((used)) volatile tim_clock_probe::Results probe_results;
}

namespace {

TIM_HandleTypeDef probe_tim;

void run_case(unsigned k) {
    const Case& c = kCases[k];
    TIM_ClockConfigTypeDef sClockSourceConfig = {};
    sClockSourceConfig.ClockSource = c.source;
    sClockSourceConfig.ClockPolarity = c.polarity;
    sClockSourceConfig.ClockPrescaler = c.prescaler;
    sClockSourceConfig.ClockFilter = c.filter;
    TIM2->SMCR = kStaleSmcr;
    TIM2->CCMR1 = 0;
    TIM2->CCER = 0;
    probe_tim.Lock = c.locked ? HAL_LOCKED : HAL_UNLOCKED;
    probe_results.cases[k].status = HAL_TIM_ConfigClockSource(&probe_tim, &sClockSourceConfig);
    probe_results.cases[k].smcr = TIM2->SMCR;
    probe_results.cases[k].ccmr1 = TIM2->CCMR1;
    probe_results.cases[k].ccer = TIM2->CCER;
    probe_tim.Lock = HAL_UNLOCKED;
}

}  // namespace

int main(void) {
    HAL_Init();
    SystemClock_Config();
    MX_GPIO_Init();
    __HAL_RCC_TIM2_CLK_ENABLE();

    probe_tim.Instance = TIM2;
    probe_tim.Init.Prescaler = 7199;
    probe_tim.Init.Period = 29999;
    HAL_TIM_Base_Init(&probe_tim);
    for (unsigned k = 0; k < kCaseCount; ++k) run_case(k);
    TIM2->SMCR = 0;

    TIM2->SR = 0;
    probe_results.one_pulse.single_status = HAL_TIM_OnePulse_Init(&probe_tim, TIM_OPMODE_SINGLE);
    probe_results.one_pulse.single_cr1 = TIM2->CR1;
    probe_results.one_pulse.single_sr = TIM2->SR;
    HAL_TIM_OnePulse_Init(&probe_tim, TIM_OPMODE_REPETITIVE);
    probe_results.one_pulse.repetitive_cr1 = TIM2->CR1;
    probe_results.one_pulse.missing_handle_status = HAL_TIM_OnePulse_Init(nullptr, TIM_OPMODE_SINGLE);

    probe_results.done = probe::kDone;
    for (;;) {
    }
}
