// The wiring description of the STM32F103VB: one row per register block with
// its place on the bus, its RCC clock gate and reset bit, the reset domain it
// belongs to, its interrupt outputs and the NVIC inputs they drive, and the
// model that implements it. The chip (board/chip.cpp) derives from this table
// alone its bus mapping, the reported unmodelled ranges, the clock gating,
// the reset bits, the system reset and the backup-domain reset.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "periph/rcc.h"

namespace vboard {

class InterruptLines;
class ModelContext;
class PeripheralModel;

enum class ResetDomain : std::uint8_t {
  Core,    // inside the Cortex-M3: the core maps and resets these itself
  System,  // reset by a system reset (software, reset pin, watchdogs) and power-on
  Backup,  // reset only by power-on and RCC BDCR BDRST; a system reset spares it
  PowerOn, // reset only by power-on (DBGMCU): kept over every system reset
};

// A model's interrupt output, by the name the model gives it, and its NVIC input.
struct InterruptWiring {
  std::string_view output;
  int irqn;
};

// Builds the block's model from the chip's parts and the models of the rows
// above it (ModelContext, board/model_context.h).
using ModelFactory = PeripheralModel& (*)(ModelContext&);

struct BlockWiring {
  std::string_view name;
  std::uint32_t base;
  std::uint32_t size;
  std::optional<RccBit> clock_gate;  // enable bit in AHBENR/APB2ENR/APB1ENR; none: always clocked
  std::optional<RccBit> reset_bit;   // bit in APB2RSTR/APB1RSTR; none: only its domain's reset
  ResetDomain domain;
  std::vector<InterruptWiring> interrupts;
  ModelFactory model;  // null: on the chip but not modelled, every access is reported
};

using ChipWiring = std::vector<BlockWiring>;

// The chip's table. Rows are in build order: a model may use the models of
// the rows above it; resets reach the models in this order too.
const ChipWiring& chip_wiring();

// The row called `name`; throws std::invalid_argument when there is none.
const BlockWiring& wiring_of(std::string_view name, const ChipWiring& wiring = chip_wiring());

// The NVIC input of `block`'s interrupt output `output`; throws
// std::invalid_argument when the table has no such output.
int irq_of(std::string_view block, std::string_view output, const ChipWiring& wiring = chip_wiring());

// Connects every interrupt output the row names to its NVIC input; throws
// std::logic_error when the model has no output by that name.
void connect_interrupts(const BlockWiring& row, PeripheralModel& model, InterruptLines& lines);

}  // namespace vboard
