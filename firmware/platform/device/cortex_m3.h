// Cortex-M3 core peripherals: system control block, interrupt controller,
// SysTick and the debug exception control register. Register blocks are laid
// out as in the core's memory map; every field is one hardware register.
#pragma once

#include <cstdint>

#ifndef __NVIC_PRIO_BITS
#error "include the device header, which defines __NVIC_PRIO_BITS and IRQn_Type"
#endif

struct SCB_Type {
    volatile uint32_t CPUID;   // 0x00
    volatile uint32_t ICSR;    // 0x04 interrupt control and state
    volatile uint32_t VTOR;    // 0x08 vector table offset
    volatile uint32_t AIRCR;   // 0x0C application interrupt and reset control
    volatile uint32_t SCR;     // 0x10
    volatile uint32_t CCR;     // 0x14
    volatile uint8_t SHP[12];  // 0x18 priorities of exceptions 4..15
    volatile uint32_t SHCSR;   // 0x24
    volatile uint32_t CFSR;    // 0x28
    volatile uint32_t HFSR;    // 0x2C
    volatile uint32_t DFSR;    // 0x30
    volatile uint32_t MMFAR;   // 0x34
    volatile uint32_t BFAR;    // 0x38
    volatile uint32_t AFSR;    // 0x3C
};

struct NVIC_Type {
    volatile uint32_t ISER[8];  // 0x000 set-enable
    uint32_t reserved0[24];
    volatile uint32_t ICER[8];  // 0x080 clear-enable
    uint32_t reserved1[24];
    volatile uint32_t ISPR[8];  // 0x100 set-pending
    uint32_t reserved2[24];
    volatile uint32_t ICPR[8];  // 0x180 clear-pending
    uint32_t reserved3[24];
    volatile uint32_t IABR[8];  // 0x200 active
    uint32_t reserved4[56];
    volatile uint8_t IP[240];   // 0x300 one priority byte per interrupt
    uint32_t reserved5[644];
    volatile uint32_t STIR;     // 0xE00
};

struct SysTick_Type {
    volatile uint32_t CTRL;
    volatile uint32_t LOAD;
    volatile uint32_t VAL;
    volatile uint32_t CALIB;
};

struct CoreDebug_Type {
    volatile uint32_t DHCSR;  // 0xE000EDF0
    volatile uint32_t DCRSR;
    volatile uint32_t DCRDR;
    volatile uint32_t DEMCR;  // 0xE000EDFC
};

static_assert(sizeof(SCB_Type) == 0x40);
static_assert(sizeof(NVIC_Type) == 0xE04);

inline constexpr uint32_t SCS_BASE = 0xE000E000u;
inline constexpr uint32_t SysTick_BASE = SCS_BASE + 0x010u;
inline constexpr uint32_t NVIC_BASE = SCS_BASE + 0x100u;
inline constexpr uint32_t SCB_BASE = SCS_BASE + 0xD00u;
inline constexpr uint32_t CoreDebug_BASE = 0xE000EDF0u;

#define SCB (reinterpret_cast<SCB_Type*>(SCB_BASE))
#define NVIC (reinterpret_cast<NVIC_Type*>(NVIC_BASE))
#define SysTick (reinterpret_cast<SysTick_Type*>(SysTick_BASE))
#define CoreDebug (reinterpret_cast<CoreDebug_Type*>(CoreDebug_BASE))

inline constexpr uint32_t SCB_ICSR_NMIPENDSET = 1u << 31;
inline constexpr uint32_t SCB_ICSR_PENDSVSET = 1u << 28;
inline constexpr uint32_t SCB_ICSR_PENDSVCLR = 1u << 27;
inline constexpr uint32_t SCB_ICSR_PENDSTSET = 1u << 26;
inline constexpr uint32_t SCB_ICSR_PENDSTCLR = 1u << 25;

inline constexpr uint32_t SCB_AIRCR_VECTKEY = 0x05FAu << 16;
inline constexpr uint32_t SCB_AIRCR_VECTKEY_Msk = 0xFFFFu << 16;
inline constexpr uint32_t SCB_AIRCR_PRIGROUP_Pos = 8;
inline constexpr uint32_t SCB_AIRCR_PRIGROUP_Msk = 7u << SCB_AIRCR_PRIGROUP_Pos;

inline constexpr uint32_t SCB_SHCSR_MEMFAULTENA = 1u << 16;
inline constexpr uint32_t SCB_SHCSR_BUSFAULTENA = 1u << 17;
inline constexpr uint32_t SCB_SHCSR_USGFAULTENA = 1u << 18;

inline constexpr uint32_t SysTick_CTRL_ENABLE = 1u << 0;
inline constexpr uint32_t SysTick_CTRL_TICKINT = 1u << 1;
inline constexpr uint32_t SysTick_CTRL_CLKSOURCE = 1u << 2;
inline constexpr uint32_t SysTick_CTRL_COUNTFLAG = 1u << 16;
inline constexpr uint32_t SysTick_LOAD_RELOAD_Msk = 0x00FFFFFFu;

inline constexpr uint32_t CoreDebug_DEMCR_MON_EN = 1u << 16;
inline constexpr uint32_t CoreDebug_DEMCR_MON_PEND = 1u << 17;

namespace cortex {

// Priority byte of an interrupt (n >= 0) or a system exception (n < 0).
// Only the upper __NVIC_PRIO_BITS of each byte exist.
inline volatile uint8_t& priority_byte(IRQn_Type irq) {
    const int n = static_cast<int>(irq);
    if (n >= 0) return NVIC->IP[n];
    return SCB->SHP[(static_cast<uint32_t>(n) & 0xFu) - 4u];
}

// `level` is the already-encoded priority, 0 .. 2^__NVIC_PRIO_BITS - 1.
inline void write_priority(IRQn_Type irq, uint32_t level) {
    priority_byte(irq) = static_cast<uint8_t>((level << (8u - __NVIC_PRIO_BITS)) & 0xFFu);
}

// ISER and ICER are write-one-to-act: a plain store touches this line only.
inline void enable_irq(IRQn_Type irq) {
    const auto n = static_cast<uint32_t>(irq);
    NVIC->ISER[n >> 5] = 1u << (n & 31u);
}

inline void disable_irq(IRQn_Type irq) {
    const auto n = static_cast<uint32_t>(irq);
    NVIC->ICER[n >> 5] = 1u << (n & 31u);
}

// ISPR is write-one-to-act too.
inline void set_pending_irq(IRQn_Type irq) {
    const auto n = static_cast<uint32_t>(irq);
    NVIC->ISPR[n >> 5] = 1u << (n & 31u);
}

inline void dsb() { __asm volatile("dsb" ::: "memory"); }
inline void isb() { __asm volatile("isb" ::: "memory"); }

}  // namespace cortex
