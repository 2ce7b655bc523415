// Shadow execution: an image runs on the virtual board as the vboard command
// runs it (peripherals, time, exceptions), and every instruction the board
// executes is run again on Unicorn from the same registers and memory, its
// peripheral reads answered with the values the board's bus gave, and judged
// as step_compare judges one instruction (every register, flag, store and
// load). Each instruction starts from the board's state, so what the board
// does between instructions (exception entry, unstacking, sleeps, resets)
// needs no model on the Unicorn side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "board/board.h"
#include "cpu/cortex_m3.h"
#include "unicorn_reference.h"

namespace vboard::reference {

struct ShadowReport {
  std::uint64_t instructions = 0;  // compared
  std::uint64_t addresses = 0;     // distinct instruction addresses among them
  std::uint64_t transitions = 0;   // times the board changed the state between two instructions
  std::uint64_t differences = 0;
  std::map<std::string, std::uint64_t> excused;  // by rule
  std::vector<std::string> first_differences;    // the first kKept, described
  static constexpr std::size_t kKept = 20;
};

class Shadow final : public InstructionTap {
 public:
  const ShadowReport& report() const { return report_; }

  void before(const ThumbCore& core) override;
  void after(const ThumbCore& core, const StepResult& result) override;
  void loaded(std::uint32_t address, unsigned size, std::uint32_t value) override;
  void stored(std::uint32_t address, unsigned size, std::uint32_t value) override;

 private:
  std::string memory_difference(const RefResult& u) const;
  static constexpr std::uint64_t kFlushEvery = 200'000;  // instructions between Unicorn's translation flushes

  UnicornReference unicorn_;
  bool flash_copied_ = false;
  bool started_ = false;
  ThumbState before_, last_after_;
  std::unordered_set<std::uint32_t> addresses_;
  std::vector<Access> loads_, stores_;  // of the instruction, as the board's core made them
  ShadowReport report_;
};

struct ShadowRun {
  std::uint64_t instructions = 2'000'000;  // at least this many compared
  SimTime limit = seconds(160);         // unless the board's time reaches this first
};

// Runs `image` on a board with `options` and a shadow until `run` is done.
ShadowReport shadow_run(const ElfImage& image, const BoardOptions& options, const ShadowRun& run);

// Runs `image` on a board with `options` and `tap` set, a millisecond at a
// time, until `done()` or the board's time reaches `limit`.
void run_tapped(const ElfImage& image, const BoardOptions& options, InstructionTap& tap,
                const std::function<bool()>& done, SimTime limit);

}  // namespace vboard::reference
