// Register map of reset and clock control: offsets are in rcc.h;
// the fields and access rules of each register here (for the RCC model and
// its tests).
#pragma once

#include <cstdint>

#include "bus/register_block.h"
#include "periph/rcc.h"

namespace vboard::rcc {

// CR
inline constexpr std::uint32_t kHsiOn = 1u << 0, kHsiRdy = 1u << 1, kHsiTrimMask = 0x1Fu << 3,
                               kHsiCalMask = 0xFFu << 8, kHseOn = 1u << 16, kHseRdy = 1u << 17,
                               kHseByp = 1u << 18, kCssOn = 1u << 19, kPllOn = 1u << 24, kPllRdy = 1u << 25;
inline constexpr std::uint32_t kHsiTrimReset = 16u << 3;
inline constexpr std::uint32_t kCrReset = kHsiOn | kHsiRdy | kHsiTrimReset;
// CFGR
inline constexpr std::uint32_t kSwMask = 3u, kSwsShift = 2, kSwsMask = 3u << 2, kHpreShift = 4, kPpre1Shift = 8,
                               kPpre2Shift = 11, kPllSrc = 1u << 16, kPllXtpre = 1u << 17, kPllMulShift = 18,
                               kPllMulMask = 0xFu << 18, kMcoMask = 7u << 24;
inline constexpr std::uint32_t kPllConfigMask = kPllSrc | kPllXtpre | kPllMulMask;
inline constexpr std::uint32_t kCfgrWritable = 0x07FF'FFF3;  // all but SWS and reserved bits 27-31
inline constexpr std::uint32_t kSwHsi = 0, kSwHse = 1, kSwPll = 2;
// CIR: ready flags (bits 0-4), enables (8-12), clears (16-20); CSS flag 7, clear 23.
inline constexpr std::uint32_t kLsiRdyF = 1u << 0, kLseRdyF = 1u << 1, kHsiRdyF = 1u << 2, kHseRdyF = 1u << 3,
                               kPllRdyF = 1u << 4, kCssF = 1u << 7;
inline constexpr std::uint32_t kCirFlags = 0x9F, kCirEnables = 0x1F00, kCirClears = 0x9F0000;
// BDCR
inline constexpr std::uint32_t kLseOn = 1u << 0, kLseRdy = 1u << 1, kLseByp = 1u << 2, kRtcSelShift = 8,
                               kRtcSelMask = 3u << 8, kRtcEn = 1u << 15, kBdRst = 1u << 16;
inline constexpr std::uint32_t kBdcrWritable = kLseOn | kLseByp | kRtcSelMask | kRtcEn | kBdRst;
// CSR
inline constexpr std::uint32_t kLsiOn = 1u << 0, kLsiRdy = 1u << 1, kRmvf = 1u << 24, kPinRstF = 1u << 26,
                               kPorRstF = 1u << 27, kSftRstF = 1u << 28, kIwdgRstF = 1u << 29, kWwdgRstF = 1u << 30,
                               kLpwrRstF = 1u << 31;
inline constexpr std::uint32_t kResetFlags = 0xFC00'0000;
inline constexpr std::uint32_t kCsrPowerOn = kPinRstF | kPorRstF;
// AHBENR
inline constexpr std::uint32_t kAhbEnrReset = (1u << 2) | (1u << 4);  // SRAM, FLITF

// Enable/reset bit of each peripheral, in PeripheralClock order.
inline constexpr RccBit kClockBits[kPeripheralClockCount] = {
    {PeripheralBus::Ahb, 0},   {PeripheralBus::Ahb, 2},   {PeripheralBus::Ahb, 4},   // DMA1 SRAM FLITF
    {PeripheralBus::Ahb, 6},   {PeripheralBus::Apb2, 0},  {PeripheralBus::Apb2, 2},  // CRC AFIO GPIOA
    {PeripheralBus::Apb2, 3},  {PeripheralBus::Apb2, 4},  {PeripheralBus::Apb2, 5},  // GPIOB-D
    {PeripheralBus::Apb2, 6},  {PeripheralBus::Apb2, 9},  {PeripheralBus::Apb2, 10}, // GPIOE ADC1 ADC2
    {PeripheralBus::Apb2, 11}, {PeripheralBus::Apb2, 12}, {PeripheralBus::Apb2, 14}, // TIM1 SPI1 USART1
    {PeripheralBus::Apb1, 0},  {PeripheralBus::Apb1, 1},  {PeripheralBus::Apb1, 2},  // TIM2-4
    {PeripheralBus::Apb1, 11}, {PeripheralBus::Apb1, 14}, {PeripheralBus::Apb1, 17}, // WWDG SPI2 USART2
    {PeripheralBus::Apb1, 18}, {PeripheralBus::Apb1, 21}, {PeripheralBus::Apb1, 22}, // USART3 I2C1 I2C2
    {PeripheralBus::Apb1, 23}, {PeripheralBus::Apb1, 25}, {PeripheralBus::Apb1, 27}, // USB CAN BKP
    {PeripheralBus::Apb1, 28},                                                         // PWR
};

constexpr std::uint32_t implemented_bits(PeripheralBus bus) {
  std::uint32_t mask = 0;
  for (const RccBit& b : kClockBits)
    if (b.bus == bus) mask |= 1u << b.bit;
  return mask;
}

// Every register's state lives in the model (kLive): each one has side effects.
inline constexpr RegisterRow kRegisters[] = {
    {.name = "CR", .offset = Rcc::kCr, .reset = kCrReset,
     .writable = kHsiOn | kHsiTrimMask | kHseOn | kHseByp | kCssOn | kPllOn,
     .read_only = kHsiRdy | kHsiCalMask | kHseRdy | kPllRdy, .flags = kLive},
    {.name = "CFGR", .offset = Rcc::kCfgr, .writable = kCfgrWritable, .read_only = kSwsMask, .flags = kLive},
    // Ready flags, their interrupt enables, and write-1 clears of the flags.
    {.name = "CIR", .offset = Rcc::kCir, .writable = kCirEnables, .read_only = kCirFlags, .write_only = kCirClears,
     .flags = kLive},
    {.name = "APB2RSTR", .offset = Rcc::kApb2Rstr, .writable = implemented_bits(PeripheralBus::Apb2), .flags = kLive},
    {.name = "APB1RSTR", .offset = Rcc::kApb1Rstr, .writable = implemented_bits(PeripheralBus::Apb1), .flags = kLive},
    {.name = "AHBENR", .offset = Rcc::kAhbEnr, .reset = kAhbEnrReset, .writable = implemented_bits(PeripheralBus::Ahb),
     .flags = kLive},
    {.name = "APB2ENR", .offset = Rcc::kApb2Enr, .writable = implemented_bits(PeripheralBus::Apb2), .flags = kLive},
    {.name = "APB1ENR", .offset = Rcc::kApb1Enr, .writable = implemented_bits(PeripheralBus::Apb1), .flags = kLive},
    // Backup domain: writable only with PWR_CR DBP.
    {.name = "BDCR", .offset = Rcc::kBdcr, .writable = kBdcrWritable, .read_only = kLseRdy, .flags = kLive},
    // The reset flags show the last resets; RMVF clears them.
    {.name = "CSR", .offset = Rcc::kCsr, .reset = kCsrPowerOn, .writable = kLsiOn, .read_only = kLsiRdy | kResetFlags,
     .write_only = kRmvf, .flags = kLive},
};

// Divisors.
constexpr unsigned ahb_divisor(std::uint32_t hpre) {
  constexpr unsigned kDiv[8] = {2, 4, 8, 16, 64, 128, 256, 512};
  return (hpre & 8u) ? kDiv[hpre & 7u] : 1u;
}
constexpr unsigned apb_divisor(std::uint32_t ppre) { return (ppre & 4u) ? 2u << (ppre & 3u) : 1u; }
constexpr unsigned pll_multiplier(std::uint32_t pllmul) { return pllmul >= 14 ? 16u : pllmul + 2u; }

}  // namespace vboard::rcc
