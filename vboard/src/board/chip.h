// The chip inside the board, assembled from its wiring table: the core, RCC
// and PWR that every block relies on, the models the table's rows build, and
// the register-write log that tests use to find out when the program did
// something.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "board/chip_wiring.h"
#include "board/model_context.h"
#include "bus/bus.h"
#include "core/diagnostics.h"
#include "cpu/cortex_m3.h"
#include "periph/gpio.h"
#include "periph/pwr.h"
#include "periph/rcc.h"
#include "periph/timer.h"
#include "time/scheduler.h"

namespace vboard {

// One register write the program made, for the log.
struct LoggedWrite {
  SimTime time;
  std::string device;  // "TIM1", "GPIOB", ...
  std::uint32_t offset;
  std::uint32_t value;
};

// Puts a device on the bus and records every write to it, unless told not to
// (BoardOptions::record_writes).
class LoggedDevice final : public MmioDevice {
 public:
  LoggedDevice(MmioDevice& inner, const Scheduler& scheduler, std::vector<LoggedWrite>& log, bool record)
      : inner_(inner), scheduler_(scheduler), log_(log), record_(record) {}
  std::string_view name() const override { return inner_.name(); }
  std::uint32_t read(std::uint32_t offset, unsigned size) override { return inner_.read(offset, size); }
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override {
    if (record_) log_.push_back({scheduler_.now(), std::string(inner_.name()), offset, value});
    inner_.write(offset, value, size);
  }
  bool read_depends_on_time(std::uint32_t offset) const override { return inner_.read_depends_on_time(offset); }

 private:
  MmioDevice& inner_;
  const Scheduler& scheduler_;
  std::vector<LoggedWrite>& log_;
  bool record_;
};

struct Board::Chip {
  // `wiring` must outlive the chip.
  explicit Chip(const BoardOptions& options, const ChipWiring& wiring = chip_wiring());

  BoardOptions options;
  const ChipWiring& wiring;
  Scheduler scheduler;
  Diagnostics diagnostics;
  Bus bus{diagnostics};
  Pwr pwr{diagnostics};
  Rcc rcc;
  CortexM3 cpu;
  ChipModels models;  // one per modelled row, by block name

  std::vector<LoggedWrite> writes;  // every peripheral register write, in order
  std::vector<std::unique_ptr<LoggedDevice>> logged;

  // The model of a block; null when the block is not modelled.
  PeripheralModel* model(std::string_view name) const { return models.find(name); }
  GpioPort& port(char letter) const;
  GpioPort& port_of(PinId pin) const { return port(static_cast<char>('A' + pin.port)); }
  Timer& timer(int number) const;

  // Every block of the system domain back to reset, RCC first (it records the
  // cause); the backup domain keeps its state, only its interfaces reset.
  void system_reset(ResetCause cause);
  // Every block of the backup domain back to reset (RCC BDCR BDRST).
  void backup_domain_reset();
  // The reset pin pulled low from outside: at the core's next instruction
  // boundary the core restarts and the chip has a system reset with PINRSTF.
  void pull_reset_pin();

  // Time of the first write to `device` at `offset` that sets any of `bits`.
  std::optional<SimTime> first_write_setting(std::string_view device, std::uint32_t offset, std::uint32_t bits) const;

 private:
  void build(const BlockWiring& row);
  ResetCause pending_reset_ = ResetCause::Software;  // the cause of the next system reset
};

}  // namespace vboard
