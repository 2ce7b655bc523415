// What a row's model factory gets to build its model with: the chip's shared
// parts (scheduler, diagnostics, RCC as clock tree, gates and resets, PWR, the
// system reset request), the row's clock gate, and the models of the rows
// built before it.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bus/peripheral_model.h"

namespace vboard {

class Diagnostics;
class GpioPort;
class Pwr;
class Rcc;
class Scheduler;
struct BlockWiring;
enum class ResetCause : std::uint8_t;

// A system reset a model asks for (a watchdog that runs out): at the core's
// next instruction boundary the whole system resets, with the cause's flag
// in RCC CSR.
using SystemResetRequest = std::function<void(ResetCause)>;

// The models of a chip, by block name; owns the ones factories made.
class ChipModels {
 public:
  void add(std::string_view name, PeripheralModel& model) { by_name_.emplace_back(name, &model); }
  template <class M, class... Args>
  M& make(Args&&... args) {
    auto model = std::make_unique<M>(std::forward<Args>(args)...);
    M& ref = *model;
    owned_.push_back(std::move(model));
    return ref;
  }
  // Null when no model answers to `name` (yet).
  PeripheralModel* find(std::string_view name) const {
    for (const auto& [n, m] : by_name_)
      if (n == name) return m;
    return nullptr;
  }
  // The model called `name`, as the type the caller expects; throws
  // std::logic_error when it is missing or of another type.
  template <class M>
  M& get(std::string_view name) const {
    M* model = dynamic_cast<M*>(find(name));
    if (!model) throw std::logic_error("chip wiring: no model " + std::string(name) + " of the expected type");
    return *model;
  }

 private:
  std::vector<std::pair<std::string_view, PeripheralModel*>> by_name_;
  std::vector<std::unique_ptr<PeripheralModel>> owned_;
};

class ModelContext {
 public:
  ModelContext(Scheduler& scheduler, Diagnostics& diagnostics, Rcc& rcc, Pwr& pwr,
               const SystemResetRequest& request_system_reset, const BlockWiring& row, const ClockGate* gate,
               ChipModels& models)
      : scheduler(scheduler),
        diagnostics(diagnostics),
        rcc(rcc),
        pwr(pwr),
        request_system_reset(request_system_reset),
        row(row),
        gate(gate),
        models_(models) {}

  Scheduler& scheduler;
  Diagnostics& diagnostics;
  Rcc& rcc;               // clock tree, gates, reset bits
  Pwr& pwr;
  const SystemResetRequest& request_system_reset;  // lives as long as the chip
  const BlockWiring& row;  // the row being built
  const ClockGate* gate;   // its clock gate; null when always clocked

  // A new model, kept by the chip.
  template <class M, class... Args>
  M& make(Args&&... args) {
    return models_.make<M>(std::forward<Args>(args)...);
  }
  // The model of an earlier row.
  template <class M>
  M& model(std::string_view name) const {
    return models_.get<M>(name);
  }
  // GPIOA..GPIOE as far as they are built; null for the others.
  std::array<GpioPort*, 5> gpio_ports() const;

 private:
  ChipModels& models_;
};

}  // namespace vboard
