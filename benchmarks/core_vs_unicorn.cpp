// The board's core against bare Unicorn 2.0.1 (no hooks, no cycle model) on
// the same two loops, in one process, timed side by side:
//   register loop   adds r0, #1; eors r1, r0; subs r2, #1; bne
//   store loop      str r0, [r3]; adds r0, #1; subs r2, #1; bne
// Ours runs them in ThumbCore::run(), the loop the board runs instructions
// in, with its cycle model, and without the board's boundary work (no idle
// detector, no events): each loop ends on a bkpt after it.
// Prints nanoseconds per iteration on each and the ratio (goal: the store
// loop at least 10x faster on the board's core). Wall-clock figures: quote
// them with the machine and its load.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "cpu/memory_map.h"
#include "cpu/thumb_core.h"
#include "cpu/thumb_execute.h"

namespace {

using namespace vboard;
using namespace vboard::memory_map;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kLoopAt = kFlashBase + 0x100;
constexpr std::uint32_t kIterations = 2'000'000;

struct Loop {
  const char* name;
  std::uint16_t code[5];  // the loop, then bkpt
};
constexpr Loop kLoops[] = {
    {"register loop", {0x3001, 0x4041, 0x3A01, 0xD1FB, 0xBE00}},
    {"store loop", {0x6018, 0x3001, 0x3A01, 0xD1FB, 0xBE00}},
};
constexpr std::uint32_t kLoopBytes = 8;  // without the bkpt

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
}

// No device is ever reached by these loops.
class NoBus final : public ThumbCore::Bus {
 public:
  bool read(std::uint32_t, unsigned, std::uint32_t& value) override {
    value = 0;
    return false;
  }
  bool write(std::uint32_t, std::uint32_t, unsigned) override { return false; }
};

// ThumbCore::run()'s hooks without a board: no stop before the bkpt.
struct NoBoard {
  std::uint32_t last_pc = 0;
  std::uint64_t count = 0;
  std::uint64_t stop() const { return ~std::uint64_t{0}; }
  bool halt_requested() const { return false; }
  std::uint32_t& prev_pc() { return last_pc; }
  bool quiet_at(std::uint32_t) const { return true; }
  void backward_target(std::uint32_t) {}
  void before_store(const thumb::Instruction&) {}
  void instruction_starts(std::uint64_t) {}
  std::uint64_t& instructions() { return count; }
  bool stop_reached(std::uint32_t) { return false; }
  bool exception_return(std::uint32_t) { return false; }
  bool it_block() { return false; }
};

double ours(const Loop& loop) {
  NoBus bus;
  ThumbCore core(bus);
  std::memcpy(core.flash() + (kLoopAt - kFlashBase), loop.code, sizeof loop.code);
  ThumbState s;
  s.r[2] = kIterations;
  s.r[3] = kRamBase + 0x100;
  s.r[13] = s.msp = kRamBase + kRamSize;
  s.r[15] = kLoopAt;
  core.set_state(s);
  std::uint64_t cycles = 0;
  core.set_cycle_counter(&cycles);
  NoBoard board;
  const auto start = Clock::now();
  const ThumbCore::RunEnd end = core.run(board);
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  if (end.outcome != Outcome::Bkpt || end.pc != kLoopAt + kLoopBytes || core.reg(Reg::R0) != kIterations ||
      board.count != 4 * std::uint64_t{kIterations} + 1)
    throw std::runtime_error("the board's core ran the loop wrong");
  return ns / kIterations;
}

double unicorn(const Loop& loop) {
  std::vector<std::uint8_t> flash(kFlashSize), ram(kRamSize);
  std::memcpy(flash.data() + (kLoopAt - kFlashBase), loop.code, sizeof loop.code);
  uc_engine* uc = nullptr;
  check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc), "open");
  check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M3), "select Cortex-M3");
  check(uc_mem_map_ptr(uc, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash.data()), "map flash");
  check(uc_mem_map_ptr(uc, kRamBase, kRamSize, UC_PROT_ALL, ram.data()), "map RAM");
  std::uint32_t r0 = 0, r2 = kIterations, r3 = kRamBase + 0x100, sp = kRamBase + kRamSize;
  uc_reg_write(uc, UC_ARM_REG_R0, &r0);
  uc_reg_write(uc, UC_ARM_REG_R2, &r2);
  uc_reg_write(uc, UC_ARM_REG_R3, &r3);
  uc_reg_write(uc, UC_ARM_REG_SP, &sp);
  const auto start = Clock::now();
  check(uc_emu_start(uc, kLoopAt | 1u, kLoopAt + kLoopBytes, 0, 0), "run");
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  uc_reg_read(uc, UC_ARM_REG_R0, &r0);
  uc_close(uc);
  if (r0 != kIterations) throw std::runtime_error("Unicorn ran the loop wrong");
  return ns / kIterations;
}

}  // namespace

int main() {
  try {
    std::printf("%-14s %14s %14s %8s\n", "loop", "ours ns/iter", "Unicorn ns/iter", "ratio");
    for (const Loop& loop : kLoops) {
      // The best of five of each, taken in turns.
      double a = 1e30, b = 1e30;
      for (int i = 0; i < 5; ++i) {
        a = std::min(a, ours(loop));
        b = std::min(b, unicorn(loop));
      }
      std::printf("%-14s %14.1f %14.1f %7.2fx\n", loop.name, a, b, b / a);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "core_vs_unicorn: %s\n", e.what());
    return 1;
  }
  return 0;
}
