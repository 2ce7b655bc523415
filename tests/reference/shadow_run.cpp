#include "shadow_run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "board/chip.h"
#include "cpu/memory_map.h"
#include "image/elf_image.h"
#include "step_compare.h"

namespace vboard::reference {

using namespace memory_map;

namespace {

// The byte addresses an access list covers, in order (Unicorn splits an
// unaligned access; the board's core does not).
std::vector<std::uint32_t> byte_addresses(const std::vector<Access>& list) {
  std::vector<std::uint32_t> b;
  for (const Access& a : list)
    for (unsigned i = 0; i < a.size; ++i) b.push_back(a.address + i);
  return b;
}

std::vector<Access> bytes_of(const std::vector<Access>& list) {
  std::vector<Access> b;
  for (const Access& a : list)
    for (unsigned i = 0; i < a.size; ++i) b.push_back({a.address + i, 1, a.value >> (8 * i) & 0xFFu});
  return b;
}

std::string listed(const std::vector<Access>& list) {
  std::string s;
  char t[40];
  for (const Access& a : list) {
    std::snprintf(t, sizeof t, " %u@0x%08x=0x%08x", a.size, a.address, a.value);
    s += t;
  }
  return s.empty() ? " none" : s;
}

}  // namespace

void Shadow::before(const ThumbCore& core) {
  before_ = core.state();
  if (started_ && !(before_ == last_after_)) ++report_.transitions;
  loads_.clear();
  stores_.clear();
}

void Shadow::loaded(std::uint32_t address, unsigned size, std::uint32_t value) {
  loads_.push_back({address, size, value});
}

void Shadow::stored(std::uint32_t address, unsigned size, std::uint32_t value) {
  stores_.push_back({address, size, size >= 4 ? value : value & ((1u << (8 * size)) - 1)});
}

void Shadow::after(const ThumbCore& core, const StepResult& result) {
  if (!flash_copied_) {
    std::memcpy(unicorn_.flash(), core.host(kFlashBase, kFlashSize), kFlashSize);
    unicorn_.code_changed();
    flash_copied_ = true;
  }
  CoreRun run;
  run.before = before_;
  run.after = last_after_ = core.state();
  started_ = true;
  run.result = result;
  // A register access that no device answered: the instruction ran to its
  // end (the read as 0) and the board takes the bus fault after it.
  if (result.outcome == Outcome::Fault && result.completed) run.result.outcome = Outcome::Completed;
  run.unaligned_trap = core.unaligned_trap_;
  run.divide_trap = core.divide_trap_;
  for (const Access& a : loads_) {
    if (on_bus(a.address)) {
      run.bus_reads.push_back(a);
    } else if (in_ram(a.address)) {
      // Unicorn's RAM holds what the board's held where the board read it
      // (exception frames, bit-band writes and DMA change RAM outside
      // Unicorn's instructions).
      std::memcpy(unicorn_.ram() + (a.address - kRamBase), &a.value, a.size);
    }
  }
  for (const Access& a : stores_)
    if (on_bus(a.address)) run.bus_writes.push_back(a);
  // Code in RAM: Unicorn runs the bytes the board ran.
  const std::uint32_t pc = before_.r[15];
  if (in_ram(pc) && pc - kRamBase + 4 <= kRamSize) {
    std::uint8_t* mine = unicorn_.ram() + (pc - kRamBase);
    const std::uint8_t* board = core.host(pc, 4);
    if (std::memcmp(mine, board, 4) != 0) {
      std::memcpy(mine, board, 4);
      unicorn_.code_changed();
    }
  }

  // A read the board did not make reads as 0 (the judge finds the bus
  // reads differ).
  const RefResult u = unicorn_.step(
      before_, [&](std::uint32_t address, unsigned size) { return bytes_read(run.bus_reads, address, size).value_or(0); });
  const StepOutcome out = judge(core, run, u, [&] { return memory_difference(u); });
  if (++report_.instructions % kFlushEvery == 0) unicorn_.flush_translations();
  if (addresses_.insert(pc).second) ++report_.addresses;
  if (!out.excused.empty()) ++report_.excused[out.excused];
  if (!out.difference.empty()) {
    ++report_.differences;
    if (report_.first_differences.size() < ShadowReport::kKept) report_.first_differences.push_back(out.difference);
  }
}

// RAM stores byte by byte in order, and the bytes of flash and RAM loaded.
std::string Shadow::memory_difference(const RefResult& u) const {
  std::vector<Access> mine, theirs;
  for (const Access& a : stores_)
    if (in_ram(a.address)) mine.push_back(a);
  for (const Access& a : u.stores)
    if (in_ram(a.address)) theirs.push_back(a);
  if (bytes_of(mine) != bytes_of(theirs))
    return "RAM stores: the board's" + listed(mine) + ", Unicorn's" + listed(theirs);
  std::vector<Access> loads;
  for (const Access& a : loads_)
    if (!on_bus(a.address)) loads.push_back(a);
  std::vector<std::uint32_t> a = byte_addresses(loads), b = byte_addresses(u.memory_loads);
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  if (a != b) return "flash and RAM loads: the board's" + listed(loads) + ", Unicorn's" + listed(u.memory_loads);
  return "";
}

void run_tapped(const ElfImage& image, const BoardOptions& options, InstructionTap& tap,
                const std::function<bool()>& done, SimTime limit) {
  Board board(options);
  board.load(image);
  CortexM3& cpu = board.chip().cpu;
  cpu.set_instruction_tap(&tap);
  while (!done() && board.now() < limit) board.run_until(std::min(limit, board.now() + milliseconds(1)));
  cpu.set_instruction_tap(nullptr);
}

ShadowReport shadow_run(const ElfImage& image, const BoardOptions& options, const ShadowRun& run) {
  Shadow shadow;
  run_tapped(image, options, shadow, [&] { return shadow.report().instructions >= run.instructions; }, run.limit);
  return shadow.report();
}

}  // namespace vboard::reference
