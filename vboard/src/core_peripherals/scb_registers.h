// Register map of the system control block (0xE000ED00): offsets, bits and
// the access rules of each register. Pending, active and priority state is
// the exception model's (Nvic); the rows marked kLive show it.
#pragma once

#include <cstdint>

#include "bus/register_block.h"

namespace vboard::scb {

inline constexpr std::uint32_t kCpuid = 0x00, kIcsr = 0x04, kVtor = 0x08, kAircr = 0x0C, kScr = 0x10, kCcr = 0x14,
                               kShpr1 = 0x18, kShpr2 = 0x1C, kShpr3 = 0x20, kShcsr = 0x24, kCfsr = 0x28,
                               kHfsr = 0x2C, kDfsr = 0x30, kMmfar = 0x34, kBfar = 0x38, kAfsr = 0x3C, kDhcsr = 0xF0,
                               kDcrsr = 0xF4, kDcrdr = 0xF8, kDemcr = 0xFC;

// Cortex-M3 r1p1, the revision of this chip.
inline constexpr std::uint32_t kCpuidValue = 0x411F'C231;

// ICSR
inline constexpr std::uint32_t kVectactiveMask = 0x1FF, kRettobase = 1u << 11, kVectpendingShift = 12,
                               kVectpendingMask = 0x1FFu << 12, kIsrpending = 1u << 22, kIsrpreempt = 1u << 23,
                               kPendstclr = 1u << 25, kPendstset = 1u << 26, kPendsvclr = 1u << 27,
                               kPendsvset = 1u << 28, kNmipendset = 1u << 31;
// AIRCR
inline constexpr std::uint32_t kVectkey = 0x05FA, kVectkeystat = 0xFA05, kVectreset = 1u << 0,
                               kVectclractive = 1u << 1, kSysresetreq = 1u << 2, kPrigroupShift = 8,
                               kPrigroupMask = 7u << 8;
// SCR
inline constexpr std::uint32_t kSleeponexit = 1u << 1;
// CCR: NONBASETHRDENA, USERSETMPEND, UNALIGN_TRP, DIV_0_TRP, BFHFNMIGN, STKALIGN.
inline constexpr std::uint32_t kNonbasethrdena = 1u << 0, kUnalignTrp = 1u << 3, kDiv0Trp = 1u << 4, kStkalign = 1u << 9,
                               kCcrWritable = 0x31B;
// CFSR (MMFSR, BFSR, UFSR) and HFSR.
inline constexpr std::uint32_t kCfsrBits = 0x030F'9F9B, kHfsrBits = 0xC000'0002;
// SHCSR: active flags (read-only here), pended flags and the fault enables.
inline constexpr std::uint32_t kShcsrActive = 0x0000'0D8B, kShcsrPendedAndEnables = 0x0007'F000;
// DEMCR: vector catches, MON_EN, MON_PEND, MON_STEP, MON_REQ, TRCENA.
inline constexpr std::uint32_t kMonPend = 1u << 17, kDemcrWritable = 0x010F'07F1;

inline constexpr RegisterRow kRegisters[] = {
    {.name = "CPUID", .offset = kCpuid, .reset = kCpuidValue, .read_only = 0xFFFF'FFFF, .flags = kWordOnly},
    // RETTOBASE reads 1 in thread mode.
    {.name = "ICSR", .offset = kIcsr, .reset = kRettobase, .set_on_1 = kPendstset | kPendsvset | kNmipendset,
     .read_only = kVectactiveMask | kRettobase | kVectpendingMask | kIsrpending | kIsrpreempt,
     .write_only = kPendstclr | kPendsvclr, .flags = kLive | kWordOnly},
    {.name = "VTOR", .offset = kVtor, .writable = 0x3FFF'FF80, .flags = kWordOnly},
    // Bits 31:16 read VECTKEYSTAT; a write needs VECTKEY there.
    {.name = "AIRCR", .offset = kAircr, .reset = kVectkeystat << 16, .writable = kPrigroupMask,
     .read_only = 0xFFFF'8000, .write_only = kVectreset | kVectclractive | kSysresetreq,
     .flags = kLive | kWordOnly},
    {.name = "SCR", .offset = kScr, .writable = 0x16, .flags = kWordOnly},
    // STKALIGN is 0 after reset on r1p1 (1 only from r2p0): frames are 4-byte aligned until software sets it.
    {.name = "CCR", .offset = kCcr, .writable = kCcrWritable, .flags = kWordOnly},
    // Priority bytes of MemManage, BusFault, UsageFault | SVCall | DebugMonitor, PendSV, SysTick.
    {.name = "SHPR1", .offset = kShpr1, .writable = 0x00F0'F0F0, .flags = kLive},
    {.name = "SHPR2", .offset = kShpr2, .writable = 0xF000'0000, .flags = kLive},
    {.name = "SHPR3", .offset = kShpr3, .writable = 0xF0F0'00F0, .flags = kLive},
    {.name = "SHCSR", .offset = kShcsr, .writable = kShcsrPendedAndEnables, .read_only = kShcsrActive,
     .flags = kLive | kWordOnly},
    // Fault status: byte and halfword addressable (MMFSR, BFSR, UFSR).
    {.name = "CFSR", .offset = kCfsr, .clear_on_1 = kCfsrBits},
    {.name = "HFSR", .offset = kHfsr, .clear_on_1 = kHfsrBits},
    {.name = "DFSR", .offset = kDfsr, .clear_on_1 = 0x1F, .flags = kWordOnly},
    {.name = "MMFAR", .offset = kMmfar, .writable = 0xFFFF'FFFF, .flags = kWordOnly},
    {.name = "BFAR", .offset = kBfar, .writable = 0xFFFF'FFFF, .flags = kWordOnly},
    {.name = "AFSR", .offset = kAfsr, .flags = kWordOnly},  // no auxiliary faults on this chip
    // Debug registers: storage for a debugger, DEMCR.MON_PEND excepted.
    {.name = "DHCSR", .offset = kDhcsr, .writable = 0xFFFF'FFFF, .flags = kWordOnly},
    {.name = "DCRSR", .offset = kDcrsr, .writable = 0xFFFF'FFFF, .flags = kWordOnly},
    {.name = "DCRDR", .offset = kDcrdr, .writable = 0xFFFF'FFFF, .flags = kWordOnly},
    {.name = "DEMCR", .offset = kDemcr, .writable = kDemcrWritable, .flags = kLive | kWordOnly},
};

}  // namespace vboard::scb
