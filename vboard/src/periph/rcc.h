// Reset and clock control: oscillators (HSI, HSE, PLL, LSE, LSI), the system
// clock switch, bus prescalers, peripheral clock enables and resets, the
// backup-domain control register and the reset flags. It is the board's clock
// tree: every derived clock is a whole number of quanta per cycle.
//
// Register decode is in rcc_registers.cpp, oscillator and clock behaviour in
// rcc.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "bus/register_block.h"
#include "common/clock_tree.h"
#include "parts/crystals.h"
#include "time/scheduler.h"
#include "time/sim_time.h"

namespace vboard {

class Diagnostics;
class Pwr;

inline constexpr std::uint64_t kHsiHz = 8'000'000;
// The internal RC oscillator: 40 kHz nominal, anywhere from 30 to 60 kHz on
// a given chip by the datasheet. The board's LSI runs at its nominal value.
inline constexpr std::uint64_t kLsiHz = 40'000;
// Time from PLLON (with a running source) to PLLRDY.
inline constexpr SimDuration kPllLockTime = microseconds(100);
// Time from LSION to LSIRDY.
inline constexpr SimDuration kLsiStartup = microseconds(85);
// Time from HSEON to HSERDY when an external clock is fed in bypass mode.
inline constexpr SimDuration kHseBypassStartup = microseconds(1);

// Every peripheral with a clock enable bit on this chip.
enum class PeripheralClock : std::uint8_t {
  // AHB
  Dma1, Sram, Flitf, Crc,
  // APB2
  Afio, GpioA, GpioB, GpioC, GpioD, GpioE, Adc1, Adc2, Tim1, Spi1, Usart1,
  // APB1
  Tim2, Tim3, Tim4, Wwdg, Spi2, Usart2, Usart3, I2c1, I2c2, Usb, Can, Bkp, Pwr,
};
inline constexpr std::size_t kPeripheralClockCount = static_cast<std::size_t>(PeripheralClock::Pwr) + 1;

// The bus whose RCC registers hold a peripheral's clock enable (AHBENR,
// APB2ENR, APB1ENR) and reset bit (APB2RSTR, APB1RSTR).
enum class PeripheralBus : std::uint8_t { Ahb, Apb2, Apb1 };
// One bit of those registers: the same position in the enable and the reset register.
struct RccBit {
  PeripheralBus bus;
  std::uint8_t bit;
  bool operator==(const RccBit&) const = default;
};

enum class ResetCause : std::uint8_t { PowerOn, Pin, Software, IndependentWatchdog, WindowWatchdog, LowPower };

struct RccOptions {
  bool hse_present = true;                      // 8 MHz crystal fitted and working
  SimDuration hse_startup = crystals::kMainStartup;  // HSEON -> HSERDY
  bool lse_present = true;                      // 32.768 kHz crystal fitted and working
  SimDuration lse_startup = crystals::kWatchStartup;  // LSEON -> LSERDY
};

class Rcc final : public RegisterBlock, public ClockTree {
 public:
  // `pwr` answers whether backup-domain writes (BDCR) are enabled (PWR_CR DBP).
  Rcc(Scheduler& scheduler, Diagnostics& diagnostics, const Pwr& pwr, RccOptions options = {});
  Rcc(const Rcc&) = delete;
  Rcc& operator=(const Rcc&) = delete;

  // Register offsets; the register map is in rcc_registers.h.
  static constexpr std::uint32_t kCr = 0x00, kCfgr = 0x04, kCir = 0x08, kApb2Rstr = 0x0C, kApb1Rstr = 0x10,
                                 kAhbEnr = 0x14, kApb2Enr = 0x18, kApb1Enr = 0x1C, kBdcr = 0x20, kCsr = 0x24;


  // ClockTree (periods in quanta, 0 = stopped)
  SimDuration sysclk_period() const override { return clocks_.sysclk; }
  SimDuration hclk_period() const override { return clocks_.hclk; }
  SimDuration pclk_period(ApbBus bus) const override { return bus == ApbBus::Apb1 ? clocks_.pclk1 : clocks_.pclk2; }
  SimDuration timer_clock_period(ApbBus bus) const override {
    return bus == ApbBus::Apb1 ? clocks_.timer1 : clocks_.timer2;
  }
  SimDuration lse_period() const override { return clocks_.lse; }
  SimDuration lsi_period() const override { return clocks_.lsi; }
  SimDuration rtc_clock_period() const override { return clocks_.rtc; }
  // A time at which RTCCLK has an edge (its edges are this + k x period): the
  // first cycle of the selected oscillator. Meaningful while RTCCLK runs.
  SimTime rtc_clock_origin() const { return rtc_origin_; }

  // Clock enable of one peripheral, as a gate for the bus and the models.
  // Enable changes are announced through ClockTree::on_change as well.
  const ClockGate& gate(PeripheralClock peripheral) const { return gates_[index(peripheral)]; }
  // The same by register bit; throws std::invalid_argument for a bit that gates nothing.
  const ClockGate& gate(RccBit enable_bit) const { return gate(peripheral_at(enable_bit)); }
  bool clock_enabled(PeripheralClock peripheral) const;

  // The independent watchdog keeps the LSI running while it runs, whatever
  // CSR LSION says; LSIRDY shows the oscillator either way. A system reset
  // ends the hold (the watchdog stops with it).
  void hold_lsi_on(bool held);

  // A watch crystal fitted on OSC32_IN/OSC32_OUT (the board's part does it):
  // from then on LSEON starts the LSE, ready `startup` later.
  void fit_lse_crystal(SimDuration startup);

  // Called when software sets the peripheral's bit in APB1RSTR/APB2RSTR.
  void on_peripheral_reset(PeripheralClock peripheral, std::function<void()> reset);
  void on_peripheral_reset(RccBit reset_bit, std::function<void()> reset) {
    on_peripheral_reset(peripheral_at(reset_bit), std::move(reset));
  }
  // The peripheral whose enable and reset bit `b` is; throws std::invalid_argument for none.
  static PeripheralClock peripheral_at(RccBit b);
  // Called when BDRST is set and at power-up: the whole backup domain (RTC,
  // backup registers) resets.
  void on_backup_domain_reset(std::function<void()> reset);

  // The ready-interrupt output, "global".
  InterruptOutput* interrupt_output(std::string_view name) override { return name == "global" ? &irq_ : nullptr; }

  // A reset other than power-on: every register returns to its reset value
  // except the backup domain (BDCR) and the reset flags; the cause's flag is set.
  // Power-on resets the backup domain as well.
  void system_reset(ResetCause cause);
  // A system reset by software (SYSRESETREQ).
  void reset() override { system_reset(ResetCause::Software); }

  // Oscillator states, for tests and traces.
  bool hsi_ready() const;
  bool hse_ready() const;
  bool pll_ready() const;
  bool lse_ready() const;
  bool lsi_ready() const;

 private:
  class Gate final : public ClockGate {
   public:
    Gate() = default;
    void bind(const Rcc* rcc, PeripheralClock peripheral) { rcc_ = rcc, peripheral_ = peripheral; }
    bool clock_enabled() const override { return rcc_->clock_enabled(peripheral_); }

   private:
    const Rcc* rcc_ = nullptr;
    PeripheralClock peripheral_ = PeripheralClock::Dma1;
  };

  struct Clocks {
    SimDuration sysclk = 0, hclk = 0, pclk1 = 0, pclk2 = 0, timer1 = 0, timer2 = 0, lse = 0, lsi = 0, rtc = 0;
    bool operator==(const Clocks&) const = default;
  };

  static constexpr std::size_t index(PeripheralClock p) { return static_cast<std::size_t>(p); }

  // rcc_registers.cpp: what each register shows and what its writes do.
  std::uint32_t live_value(const RegisterRow& reg) const override;
  void on_write(const RegisterRow& reg, const RegisterUpdate& update) override;
  void write_cr(std::uint32_t value);
  void write_cfgr(std::uint32_t value);
  void write_cir(std::uint32_t value, std::uint32_t lanes);
  void write_reset_register(std::uint32_t& reg, std::uint32_t value, bool apb2);
  void write_enable_register(std::uint32_t& reg, std::uint32_t value, std::uint32_t valid);
  void write_bdcr(std::uint32_t value);
  void write_csr(std::uint32_t value, std::uint32_t lanes);
  void reset_register_state();

  // rcc.cpp: behaviour.
  void set_hsi_on(bool on);
  void set_hse_on(bool on);
  void set_pll_on(bool on);
  void set_lse_on(bool on);
  bool lsi_wanted() const;  // LSION or the watchdog's hold
  void set_lsi_on(bool on);
  void hse_became_ready();
  void pll_became_ready();
  void lse_became_ready();
  void lsi_became_ready();
  void pll_source_changed();  // PLL input running or not
  void try_clock_switch();
  void backup_domain_reset();
  void reset_peripheral(PeripheralClock peripheral);
  void set_ready_flag(std::uint32_t flag);
  std::uint64_t pll_input_hz() const;  // 0 when the selected source is not running
  bool pll_source_running() const;
  bool source_ready(std::uint32_t sw) const;
  SimDuration period_for(std::uint64_t hz, const char* what);
  void recompute_clocks();  // derives clocks_, notifies on change
  void update_irq();        // the one place that drives the RCC interrupt output

  Scheduler& scheduler_;
  Diagnostics& diagnostics_;
  const Pwr& pwr_;
  RccOptions options_;
  InterruptOutput irq_;

  std::uint32_t cr_ = 0, cfgr_ = 0, cir_ = 0, apb2rstr_ = 0, apb1rstr_ = 0;
  std::uint32_t ahbenr_ = 0, apb2enr_ = 0, apb1enr_ = 0, bdcr_ = 0, csr_ = 0;

  Scheduler::EventId hse_event_, pll_event_, lse_event_, lsi_event_;
  Clocks clocks_;
  // When each oscillator that can clock the RTC became ready: its cycle 0.
  SimTime hse_ready_at_ = 0, lse_ready_at_ = 0, lsi_ready_at_ = 0;
  SimTime rtc_origin_ = 0;
  bool lsi_held_ = false;  // hold_lsi_on()
  std::array<Gate, kPeripheralClockCount> gates_;
  std::array<std::vector<std::function<void()>>, kPeripheralClockCount> reset_handlers_;
  std::vector<std::function<void()>> backup_reset_handlers_;
};

}  // namespace vboard
