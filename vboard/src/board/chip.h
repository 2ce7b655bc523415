// The chip inside the board: every model, and the register-write log that
// tests use to find out when the program did something.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "bus/bus.h"
#include "core/diagnostics.h"
#include "cpu/cortex_m3.h"
#include "periph/afio.h"
#include "periph/exti.h"
#include "periph/flash_interface.h"
#include "periph/gpio.h"
#include "periph/pwr.h"
#include "periph/rcc.h"
#include "periph/timer.h"
#include "time/scheduler.h"

namespace vboard {

struct LoggedWrite {
  SimTime time;
  std::string device;  // "TIM1", "GPIOB", ...
  std::uint32_t offset;
  std::uint32_t value;
};

// Puts a device on the bus and records every write to it.
class LoggedDevice final : public MmioDevice {
 public:
  LoggedDevice(MmioDevice& inner, const Scheduler& scheduler, std::vector<LoggedWrite>& log)
      : inner_(inner), scheduler_(scheduler), log_(log) {}
  std::string_view name() const override { return inner_.name(); }
  std::uint32_t read(std::uint32_t offset, unsigned size) override { return inner_.read(offset, size); }
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override {
    log_.push_back({scheduler_.now(), std::string(inner_.name()), offset, value});
    inner_.write(offset, value, size);
  }
  bool read_depends_on_time(std::uint32_t offset) const override { return inner_.read_depends_on_time(offset); }

 private:
  MmioDevice& inner_;
  const Scheduler& scheduler_;
  std::vector<LoggedWrite>& log_;
};

struct Board::Chip {
  explicit Chip(const BoardOptions& options);

  BoardOptions options;
  Scheduler scheduler;
  Diagnostics diagnostics;
  Bus bus{diagnostics};
  Pwr pwr{diagnostics};
  Rcc rcc;
  FlashInterface flash{diagnostics, &rcc};
  std::array<std::unique_ptr<GpioPort>, 5> ports;
  Afio afio{diagnostics};
  Exti exti{diagnostics, afio};
  std::array<std::unique_ptr<Timer>, 4> timers;
  CortexM3 cpu;

  std::vector<LoggedWrite> writes;  // every peripheral register write, in order
  std::vector<std::unique_ptr<LoggedDevice>> logged;

  GpioPort& port(char letter) { return *ports.at(static_cast<std::size_t>(letter - 'A')); }
  Timer& timer(int number) { return *timers.at(static_cast<std::size_t>(number - 1)); }
  // Time of the first write to `device` at `offset` that sets any of `bits`.
  std::optional<SimTime> first_write_setting(std::string_view device, std::uint32_t offset, std::uint32_t bits) const;
};

}  // namespace vboard
