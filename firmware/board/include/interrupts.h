// The program's peripheral interrupts, from `program::board.interrupts`:
// priorities set and lines enabled in table order.
#pragma once

#include <utility>

#include "hal/hal.h"
#include "program_config.h"

namespace board {

namespace detail {
// Unrolled at compile time: the same calls as writing them out one by one.
template <std::size_t... I>
inline void set_up_interrupts(std::index_sequence<I...>) {
    constexpr const InterruptSetting* table = program::board.interrupts.begin();
    ((HAL_NVIC_SetPriority(table[I].irq, table[I].preempt, table[I].sub), HAL_NVIC_EnableIRQ(table[I].irq)), ...);
}
}  // namespace detail

inline void set_up_interrupts() {
    detail::set_up_interrupts(std::make_index_sequence<program::board.interrupts.size()>{});
}

// The priority pair the table gives `irq`; a peripheral that enables its own
// interrupt during its set-up takes its priority from here.
constexpr InterruptSetting interrupt_setting(IRQn_Type irq) {
    for (const InterruptSetting& s : program::board.interrupts)
        if (s.irq == irq) return s;
    invalid_configuration();  // not in the table: no constant result
    return {irq, 0, 0};
}

}  // namespace board
