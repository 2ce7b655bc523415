// The chip inside the board, assembled from its wiring table: the core, RCC
// and PWR that every block relies on, and the models the table's rows build.
// It keeps nothing that grows with simulated time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "board/chip_wiring.h"
#include "board/model_context.h"
#include "bus/bus.h"
#include "common/diagnostics.h"
#include "cpu/cortex_m3.h"
#include "periph/gpio.h"
#include "periph/pwr.h"
#include "periph/rcc.h"
#include "periph/timer.h"
#include "time/scheduler.h"

namespace vboard {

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

  // The model of a block; null when the block is not modelled.
  PeripheralModel* model(std::string_view name) const { return models.find(name); }
  GpioPort& port(char letter) const;
  GpioPort& port_of(PinId pin) const { return port(static_cast<char>('A' + pin.port)); }
  Timer& timer(int number) const;

  // Every block of the system domain back to reset, RCC first (it records the
  // cause); the backup domain keeps its state, only its interfaces reset.
  // Then the observers hear of it.
  void system_reset(ResetCause cause);
  void on_system_reset(std::function<void()> observer) { reset_observers_.push_back(std::move(observer)); }
  // Every block of the backup domain back to reset (RCC BDCR BDRST).
  void backup_domain_reset();
  // A system reset from outside the core: at the core's next instruction
  // boundary the core restarts and the chip has a system reset with the
  // cause's flag in RCC CSR. Models ask for it through their ModelContext.
  void request_system_reset(ResetCause cause);
  // The reset pin pulled low from outside: a system reset with PINRSTF.
  void pull_reset_pin() { request_system_reset(ResetCause::Pin); }

 private:
  void build(const BlockWiring& row);
  ResetCause pending_reset_ = ResetCause::Software;  // the cause of the next system reset
  std::vector<std::function<void()>> reset_observers_;
  SystemResetRequest reset_request_{[this](ResetCause cause) { request_system_reset(cause); }};
};

}  // namespace vboard
