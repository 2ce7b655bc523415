// The chip's assembly from its wiring table: every row's model built, mapped
// behind its clock gate, its interrupts connected, its reset bit and reset
// domain honoured; every row without a model reported when accessed.
#include "board/chip.h"

#include <string>
#include <utility>

#include "periph/gpio.h"
#include "periph/timer.h"

namespace vboard {

Board::Chip::Chip(const BoardOptions& opts, const ChipWiring& wiring_table)
    : options(opts),
      wiring(wiring_table),
      // The watch crystal is a part of the board (parts/watch_crystal.h), fitted later.
      rcc(scheduler, diagnostics, pwr, RccOptions{opts.hse_present, opts.hse_startup, false, 0}),
      cpu(scheduler, bus, diagnostics, rcc, CpuOptions{opts.fast_forward}) {
  diagnostics.set_clock([this] { return scheduler.now(); });
  // Builds in table order, and a factory can look up only the models of earlier rows: the timers
  // ask for AFIO, so AFIO's row must come before theirs.
  for (const BlockWiring& row : wiring) build(row);
  for (const BlockWiring& row : wiring)
    if (auto* t = dynamic_cast<Timer*>(model(row.name))) t->set_deferral(opts.defer_unheard_pins);
  if (const auto* flash = dynamic_cast<const FlashTiming*>(model("FLASH"))) cpu.set_flash_timing(flash);
  rcc.on_backup_domain_reset([this] { backup_domain_reset(); });
  // Taking the cause also puts Software back, so a Pin reset followed by one the firmware asks for
  // records Pin, then Software.
  cpu.on_system_reset([this] { system_reset(std::exchange(pending_reset_, ResetCause::Software)); });
}

void Board::Chip::request_system_reset(ResetCause cause) {
  // Stored before the CPU is asked, because the reset callback reads it. A second request before
  // that callback runs replaces the first cause.
  pending_reset_ = cause;
  cpu.request_system_reset();
}

void Board::Chip::build(const BlockWiring& row) {
  if (row.domain == ResetDomain::Core) return;  // the CPU maps its own blocks
  if (!row.model) {
    bus.mark_unmodelled(row.base, row.size, std::string(row.name));
    return;
  }
  const ClockGate* gate = row.clock_gate ? &rcc.gate(*row.clock_gate) : nullptr;
  ModelContext context(scheduler, diagnostics, rcc, pwr, reset_request_, row, gate, models);
  PeripheralModel& model = row.model(context);
  models.add(row.name, model);
  bus.map(row.base, row.size, model, gate);
  connect_interrupts(row, model, cpu.interrupt_lines());
  // A block with no reset bit, such as IWDG, registers nothing here and is reset through
  // system_reset() instead.
  if (row.reset_bit) {
    PeripheralModel* m = &model;
    if (row.domain == ResetDomain::Backup)
      rcc.on_peripheral_reset(*row.reset_bit, [m] { m->reset_interface(); });
    else
      rcc.on_peripheral_reset(*row.reset_bit, [m] { m->reset(); });
  }
}

void Board::Chip::system_reset(ResetCause cause) {
  rcc.system_reset(cause);
  for (const BlockWiring& row : wiring) {
    PeripheralModel* m = model(row.name);
    // RCC was reset above with its cause, so it is skipped here; a PowerOn block such as DBGMCU
    // matches neither branch below and keeps its state.
    if (!m || m == &rcc || row.domain == ResetDomain::Core) continue;
    if (row.domain == ResetDomain::System)
      m->reset();
    else if (row.domain == ResetDomain::Backup)
      m->reset_interface();
  }
  for (const auto& observer : reset_observers_) observer();
}

// Unlike system_reset(), this calls the full reset() of the backup blocks, RTC and BKP in the
// standard table, and leaves the other domains alone.
void Board::Chip::backup_domain_reset() {
  for (const BlockWiring& row : wiring)
    if (PeripheralModel* m = model(row.name); m && row.domain == ResetDomain::Backup) m->reset();
}

GpioPort& Board::Chip::port(char letter) const {
  return models.get<GpioPort>(std::string("GPIO") + letter);
}

Timer& Board::Chip::timer(int number) const { return models.get<Timer>("TIM" + std::to_string(number)); }

}  // namespace vboard
