// Finds idle loops: a backward branch target reached twice in a row with the
// same registers, while nothing that could make an iteration behave
// differently has happened (a store that changes memory, a register write
// from outside, an msr or cps, a time-dependent read, an event, an exception
// entry or return). Whoever sees such a thing calls invalidate(); stores need
// looking at only while verifying().
//
// Such a loop repeats exactly until the next event, so the core may skip its
// iterations, and a handler caught in one may be stuck for good.
//
// A loop that recomputes some registers each iteration (from what it reads
// of memory, say) is found by the others alone: those it overwrites before
// reading them make no difference to the iteration, nor to the state it
// leaves at the head, so two visits that differ only in them are as equal.
// An interrupt that changes what such a loop reads leaves it with stale
// values in them, and one iteration finds it again. The visits' timing may
// differ too where the core can say what the iteration after would cost
// (the visit at a return into the head, whose fetch started afresh): the
// iterations take the same way, so only their first fetch differs.
//
// A head whose iterations keep differing (a counted wait, whose counter
// changes, in memory or a register) is looked at less and less often, up to
// once in kMostPassedOver + 2 visits: each look reads every register, which
// costs more than the iteration itself. Once found idle it is looked at on
// every visit again. Only the finding comes later, by a few iterations of a
// loop that was busy just before; skipping stays exact.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "cpu/loop_liveness.h"

namespace vboard {

class IdleDetector {
 public:
  // r0-r12, sp, lr, xpsr. PRIMASK, FAULTMASK, BASEPRI and CONTROL are left
  // out: the instructions that write them (msr, cps) invalidate.
  static constexpr int kRegisterCount = 16;
  using Registers = std::array<std::uint32_t, kRegisterCount>;

  // What an iteration may overwrite before reading it, as a mask: bit n for
  // rn (r0-r14), the flags N, Z, C, V at their places in xPSR.
  static constexpr std::uint32_t kFlagBits = loop_liveness::kFlags;
  // No way to tell what an iteration costs reached otherwise.
  struct NoRetime {};

  // One iteration of an idle loop.
  struct Loop {
    std::uint32_t pc;
    std::uint64_t cycles;
    std::uint64_t instructions;
  };

  // Something that may make an iteration behave differently has happened.
  void invalidate() {
    ++epoch_;
    ++disturbances_;
    quiet_pc_ = kNoPc;
  }
  // Time went on (events ran, iterations were skipped), and nothing else: a
  // loop that reads nothing of the bus is idle as before, anything else is
  // looked at afresh.
  void moved_on() {
    ++epoch_;
    quiet_pc_ = kNoPc;
  }
  // A store of the iteration being verified changes memory: the loop is not
  // idle, and its head is looked at less often.
  void store_changed() {
    missed(slots_[verifying_slot_]);
    invalidate();
  }
  // A loop head has come round twice with nothing changed and waits for its
  // third visit: whoever sees a store must now tell whether it changes
  // memory (and invalidate() if it does).
  bool verifying() const { return verifying_epoch_ == epoch_; }

  // The head last found idle, of a loop of more than one instruction: worth
  // a visit where the core comes to it other than by a backward branch (a
  // return into it).
  bool found_before(std::uint32_t pc) const { return pc == last_found_; }
  // The code changed: what at_loop_head() kept of it is looked at afresh.
  void code_changed() {
    for (Slot& s : slots_) s.overwritten_known = false;
    last_found_ = kNoPc;
    invalidate();
  }

  // True only where at_loop_head(pc, ...) would find nothing new at once
  // (the head was found idle and nothing has happened since), for the last
  // head at_loop_head() saw: one compare per backward branch. A head it is
  // false for goes through at_loop_head(), which then says the same.
  bool quiet_at(std::uint32_t pc) const { return pc == quiet_pc_; }

  // At the target `pc` of a backward branch, with the core's counts so far,
  // `timing()` for what the core's cycle count of the next instruction depends
  // on besides registers (how it was reached: equal registers and timing make
  // equal iterations), and `bus_accesses` the number of register accesses
  // the core has made. The registers are read only when the same head comes
  // round with nothing changed: `read_registers(held, kept)` compares them
  // with `held` where `kept` has bits set, leaves them there and says
  // whether they were equal, as take_registers() does (or
  // `read_registers()` returns them). Returns the loop the second time it
  // finds the same registers; then stays quiet about it until the next
  // invalidate() or moved_on().
  // `self_contained`: the loop is one instruction that reads and writes
  // nothing (a branch to itself), so its iterations are equal whatever
  // happened in between, as long as their timing is.
  // `overwritten`: what each iteration from this head overwrites before
  // reading it (a mask as kFlagBits says), asked before the head's registers
  // are first read; kept for the head until code_changed().
  // `retime(then, now)`: what an iteration from the head reached with timing
  // `now` costs more than one reached with `then` (it may be negative).
  // `timing`, `self_contained` and `overwritten` are values or functions
  // giving them, called only when needed.
  template <typename Timing, typename ReadRegisters, typename SelfContained = bool,
            typename Overwritten = std::uint32_t, typename Retime = NoRetime>
  std::optional<Loop> at_loop_head(std::uint32_t pc, std::uint64_t cycles, std::uint64_t instructions,
                                   Timing&& timing_of, std::uint64_t bus_accesses, ReadRegisters&& read_registers,
                                   SelfContained&& self_contained = false, Overwritten&& overwritten = 0u,
                                   Retime&& retime = NoRetime{}) {
    auto timing_value = [&]() -> std::uint64_t { return value_of(timing_of); };
    Slot& s = slots_[(pc >> 1) % slots_.size()];
    quiet_pc_ = kNoPc;  // set again below while the head stays found
    if (s.pc != pc) {
      s.misses = s.to_pass = 0;
      s.overwritten_known = false;
    }
    if (s.pc != pc || s.epoch != epoch_) {
      // A head found idle before is looked at from its first visit on: most
      // often it is idle again at once (an interrupt came and went). With
      // only time gone on since, a loop that reads nothing of the bus is
      // idle as it was, registers and all; a self-contained one is whatever
      // happened.
      const bool again = s.pc == pc && s.was_idle;
      s.pc = pc;
      s.epoch = epoch_;
      if (again && ((s.bus_free && s.disturbances == disturbances_) || value_of(self_contained)) &&
          s.timing == timing_value()) {
        s.visits = Visits::Found;
        found(s);
        return s.loop;
      }
      if (!again) {
        s.was_idle = false;
        s.cycles = cycles;
        s.instructions = instructions;
        s.visits = Visits::Once;
        return std::nullopt;
      }
      s.visits = Visits::Once;
    } else if (s.visits == Visits::Found) {
      set_quiet(pc);
      return std::nullopt;
    } else if (s.visits == Visits::Once && s.to_pass > 0) {
      --s.to_pass;
      return std::nullopt;
    }
    // The slot holds the registers of the visit before only while Twice; in
    // any case it holds this visit's from here on.
    if (!s.overwritten_known) {
      const std::uint32_t mask = value_of(overwritten);
      for (int i = 0; i < kRegisterCount - 1; ++i) s.kept[i] = (mask >> i & 1) ? 0 : ~0u;
      s.kept[kRegisterCount - 1] = ~(mask & kFlagBits);
      s.overwritten_known = true;
    }
    std::uint32_t differ;
    if constexpr (std::is_invocable_v<ReadRegisters&, Registers&, const Registers&>) {
      differ = read_registers(s.regs, s.kept) ? 0 : 1;
    } else {
      differ = take_registers(s.regs, s.kept, read_registers()) ? 0 : 1;
    }
    const std::uint64_t timing = timing_value();
    std::int64_t retimed = 0;
    bool same_timing = timing == s.timing;
    if constexpr (!std::is_same_v<std::decay_t<Retime>, NoRetime>) {
      if (s.visits == Visits::Twice && differ == 0 && !same_timing) {
        retimed = retime(s.timing, timing);
        same_timing = true;
      }
    }
    if (s.visits == Visits::Twice && differ == 0 && same_timing) {
      s.misses = s.to_pass = 0;
      s.visits = Visits::Found;
      s.was_idle = true;
      s.bus_free = bus_accesses == s.bus_accesses;
      s.disturbances = disturbances_;
      s.timing = timing;
      s.loop = Loop{pc, static_cast<std::uint64_t>(static_cast<std::int64_t>(cycles - s.cycles) + retimed),
                    instructions - s.instructions};
      found(s);
      return s.loop;
    }
    if (s.visits == Visits::Twice && missed(s)) {  // registers or timing differ
      s.visits = Visits::Once;
      return std::nullopt;
    }
    s.visits = Visits::Twice;
    verifying_epoch_ = epoch_;
    verifying_slot_ = static_cast<std::size_t>(&s - slots_.data());
    s.timing = timing;
    s.bus_accesses = bus_accesses;
    s.cycles = cycles;
    s.instructions = instructions;
    return std::nullopt;
  }

  // A visit's registers `now` into `held`: whether they were there already,
  // in the bits of `kept`. Compared without a branch per register.
  static bool take_registers(Registers& held, const Registers& kept, const Registers& now) {
    std::uint32_t differ = 0;
    for (int i = 0; i < kRegisterCount; ++i) differ |= (now[i] ^ held[i]) & kept[i];
    held = now;
    return differ == 0;
  }

 private:
  // A value, or a function giving it.
  template <typename T>
  static auto value_of(T& v) {
    if constexpr (std::is_invocable_v<T&>) {
      return v();
    } else {
      return v;
    }
  }

  enum class Visits : std::uint8_t { Once, Twice, Found };
  struct Slot {
    std::uint32_t pc = 0;
    std::uint64_t epoch = ~std::uint64_t{0};
    std::uint64_t cycles = 0;
    std::uint64_t instructions = 0;
    std::uint64_t timing = 0;
    Visits visits = Visits::Once;
    std::uint64_t bus_accesses = 0;
    std::uint64_t disturbances = 0;  // invalidations before it was found
    bool was_idle = false;           // found idle at an earlier epoch
    bool bus_free = false;           // its iteration made no register access
    Loop loop{};                     // as found, while was_idle
    std::uint8_t misses = 0;         // iterations found to differ since it was last found idle
    std::uint8_t to_pass = 0;        // visits to pass over before the next look
    bool overwritten_known = false;  // kept holds the head's
    Registers regs{};
    Registers kept{};                // the bits of the registers that count
  };
  static constexpr unsigned kMostPassedOver = 31;

  // The head's iterations differed once more. From the second time on, the
  // next look waits 1, 3, 7 ... kMostPassedOver visits; says whether it waits.
  static bool missed(Slot& s) {
    if (s.misses < 8) ++s.misses;
    if (s.misses < 2) return false;
    s.to_pass = static_cast<std::uint8_t>(std::min((1u << (s.misses - 1u)) - 1u, kMostPassedOver));
    return true;
  }

  static constexpr std::uint32_t kNoPc = 1;  // odd: never an instruction's address
  // The head at_loop_head() last left found, until the epoch moves on.
  void set_quiet(std::uint32_t pc) { quiet_pc_ = pc; }
  void found(const Slot& s) {
    set_quiet(s.pc);
    last_found_ = s.loop.instructions > 1 ? s.pc : kNoPc;
  }

  std::array<Slot, 64> slots_{};
  std::uint32_t quiet_pc_ = kNoPc;
  std::uint32_t last_found_ = kNoPc;  // found_before()
  std::uint64_t epoch_ = 0;
  std::uint64_t disturbances_ = 0;
  std::uint64_t verifying_epoch_ = ~std::uint64_t{0};
  std::size_t verifying_slot_ = 0;  // the slot that set verifying_epoch_
};

}  // namespace vboard
