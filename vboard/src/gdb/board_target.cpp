/*
 * Turns a debugger's requests into calls on the board's CPU and bus. Adding a watchpoint records
 * it in watches_ and places derived core watchpoints, counted in core_points_ because several
 * requests can share one. resume() and step() first store the bytes of the value watches, then run
 * the core, then compare those bytes, and only after that translate the core's Halt into a Stop.
 * Core hits that exist merely to prompt a comparison are filtered out by only_a_look().
 * Breakpoints on EXC_RETURN values stay out of the core; while one is set, resume() single-steps a
 * running handler instead.
 */
#include "gdb/board_target.h"

#include <algorithm>
#include <stdexcept>

#include "board/chip.h"
#include "bus/bitband.h"
#include "common/words.h"
#include "parts/board_pins.h"
#include "time/scheduler.h"

namespace vboard::gdb {

namespace {

// The index is the debugger's register number, so the order is part of the protocol: 13 is Sp, 15
// is Pc, 16 is Xpsr and 22 is Control.
constexpr Reg kRegisterOrder[kRegisterCount] = {
    Reg::R0,  Reg::R1,  Reg::R2,   Reg::R3,  Reg::R4,      Reg::R5,      Reg::R6,      Reg::R7,
    Reg::R8,  Reg::R9,  Reg::R10,  Reg::R11, Reg::R12,     Reg::Sp,      Reg::Lr,      Reg::Pc,
    Reg::Xpsr, Reg::Msp, Reg::Psp, Reg::Primask, Reg::Basepri, Reg::Faultmask, Reg::Control,
};

// Flash (and its boot alias at 0) and RAM: plain memory the core holds.
struct Region {
  std::uint32_t base, size;
};
constexpr Region kPlainMemory[] = {
    {0x00000000, memory_map::kFlashSize},
    {memory_map::kFlashBase, memory_map::kFlashSize},
    {memory_map::kRamBase, memory_map::kRamSize},
};

// Bytes of plain memory from `address` on, at most `length`; 0 outside it.
std::uint32_t plain_run(std::uint32_t address, std::uint32_t length) {
  // Subtracting the base first avoids a sum that could wrap. The run is clipped at the region's
  // end: with 128 KB of flash, 16 bytes asked at 0x0801FFFC give 4.
  for (const Region& r : kPlainMemory)
    if (address >= r.base && address - r.base < r.size) return std::min(length, r.size - (address - r.base));
  return 0;
}

// The widest aligned access at `address` that fits in `length`.
unsigned access_size(std::uint32_t address, std::uint32_t length) {
  // With 6 bytes left at 0x40000002 this gives 2, and the caller's next round gives 4 at
  // 0x40000004, so registers are touched in aligned units.
  if (address % 4 == 0 && length >= 4) return 4;
  if (address % 2 == 0 && length >= 2) return 2;
  return 1;
}

WatchAccess core_access(WatchKind kind) {
  switch (kind) {
    case WatchKind::Write: return WatchAccess::Write;
    case WatchKind::Read: return WatchAccess::Read;
    case WatchKind::Access: break;
  }
  return WatchAccess::Any;
}

// Half-open ranges: [0, 4) and [4, 5) do not overlap. The 64-bit operands keep a range that ends
// at the top of the 32-bit space from wrapping to 0.
bool overlaps(std::uint64_t a, std::uint64_t a_len, std::uint64_t b, std::uint64_t b_len) {
  return a < b + b_len && b < a + a_len;
}

}  // namespace

// Only a reference to the board is kept, so the board must outlive the target. `end` is an
// absolute virtual time, compared with now().
BoardTarget::BoardTarget(Board& board, SimTime end) : board_(board), end_(end) {}

// A number outside the table reads as 0, which the caller cannot tell from a register holding 0;
// write_register refuses such a number with false.
std::uint32_t BoardTarget::read_register(int number) {
  if (number < 0 || number >= kRegisterCount) return 0;
  return board_.chip().cpu.reg(kRegisterOrder[number]);
}

bool BoardTarget::write_register(int number, std::uint32_t value) {
  if (number < 0 || number >= kRegisterCount) return false;
  board_.chip().cpu.set_reg(kRegisterOrder[number], value);
  return true;
}

// Takes plain memory in runs and everything else one aligned access at a time, so a range may
// cross from one to the other. At the first address that cannot be peeked it returns what it has,
// possibly nothing.
std::string BoardTarget::read_memory(std::uint32_t address, std::uint32_t length) {
  CortexM3& cpu = board_.chip().cpu;
  std::string out;
  while (out.size() < length) {
    const std::uint32_t left = length - static_cast<std::uint32_t>(out.size());
    if (const std::uint32_t n = plain_run(address, left); n != 0) {
      const auto bytes = cpu.read_memory(address, n);
      out.append(bytes.begin(), bytes.end());
      address += n;
      continue;
    }
    const unsigned size = access_size(address, left);
    const auto value = board_.chip().bus.peek(address, size);
    if (!value) break;
    // Lowest byte first, the target's memory order: 0x11223344 is appended as 44 33 22 11.
    for (unsigned i = 0; i < size; ++i) out += static_cast<char>(*value >> (8 * i));
    // After 4 bytes at 0xFFFFFFFC the address would wrap to 0 and the loop would go on reading the
    // flash alias.
    if (address > ~std::uint32_t{0} - size) break;  // the top of the address space
    address += size;
  }
  return out;
}

// Pieces are written in address order and nothing is undone on failure: after false, the bytes
// before the refused address have already been written.
bool BoardTarget::write_memory(std::uint32_t address, std::string_view bytes) {
  CortexM3& cpu = board_.chip().cpu;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto left = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size() - done, 0xFFFFFFFFu));
    if (const std::uint32_t n = plain_run(address, left); n != 0) {
      cpu.write_memory(address, std::vector<std::uint8_t>(bytes.begin() + done, bytes.begin() + done + n));
      done += n;
      address += n;
      continue;
    }
    const unsigned size = access_size(address, left);
    std::uint32_t value = 0;
    for (unsigned i = 0; i < size; ++i) value |= std::uint32_t{static_cast<unsigned char>(bytes[done + i])} << (8 * i);
    // The peek comes first, so where nothing can be read the write is not attempted at all.
    if (!board_.chip().bus.peek(address, size) || !board_.chip().bus.write(address, value, size)) return false;
    done += size;
    // Only an error while bytes remain: a write whose last byte lands on 0xFFFFFFFF succeeds.
    if (done < bytes.size() && address > ~std::uint32_t{0} - size) return false;
    address += size;
  }
  return true;
}

namespace {

// The Cortex-M3 values 0xFFFFFFF1, 0xFFFFFFF9 and 0xFFFFFFFD stay above this bound even after
// add_breakpoint clears their bit 0.
constexpr std::uint32_t kExceptionReturns = 0xFFFFFFE0;

}  // namespace

// Bit 0 is the Thumb bit, not part of the address, so 0x08000101 and 0x08000100 are one
// breakpoint. The core hears of it on the first insertion only; a duplicate still returns true and
// needs no second removal.
bool BoardTarget::add_breakpoint(std::uint32_t address) {
  address &= ~1u;
  std::set<std::uint32_t>& list = address >= kExceptionReturns ? return_breakpoints_ : breakpoints_;
  if (list.insert(address).second && address < kExceptionReturns) board_.chip().cpu.add_breakpoint(address);
  return true;
}

bool BoardTarget::remove_breakpoint(std::uint32_t address) {
  address &= ~1u;
  if (address >= kExceptionReturns) return return_breakpoints_.erase(address) != 0;
  if (breakpoints_.erase(address) == 0) return false;
  return board_.chip().cpu.remove_breakpoint(address);
}

namespace {

// Where a register write may change a register: the peripherals (their
// bit-band alias included) and the core's private peripheral bus.
constexpr Watchpoint kRegisterWrites[] = {
    {0x40000000, 0x20000000, WatchAccess::Write},
    {0xE0000000, 0x1FFFFFFF, WatchAccess::Write},
};

}  // namespace

// One byte outside plain memory is enough: with 20 KB of RAM, 4 bytes at 0x20004FFE have a plain
// run of 2 and are watched by value.
bool BoardTarget::watches_value(const GdbWatch& w) {
  return w.kind == WatchKind::Write && plain_run(w.address, w.length) < w.length;
}

// The result depends on `w` alone. remove_watchpoint relies on that: it derives the same points
// again to give back what add_watchpoint took.
std::vector<Watchpoint> BoardTarget::core_watchpoints(const GdbWatch& w) const {
  // A value watch looks at its bytes when they are read (a read may change
  // them: SysTick CTRL's COUNTFLAG) and after every register write.
  const WatchAccess access = watches_value(w) ? WatchAccess::Read : core_access(w.kind);
  std::vector<Watchpoint> points{{w.address, w.length, access}};
  for (auto [base, alias] : {std::pair{kSramBase, kSramAlias}, std::pair{kPeriphBase, kPeriphAlias}}) {
    // The bytes inside the bit-banded megabyte, 32 alias bytes each.
    constexpr std::uint32_t kBanded = kAliasSize / 32;
    // Clips the watch to the banded range, in 64 bits so that its end cannot wrap; a watch outside
    // gives from >= to and no alias. One byte at 0x20000004 becomes 32 alias bytes at 0x22000080.
    const std::uint64_t from = std::max<std::uint64_t>(w.address, base);
    const std::uint64_t to = std::min<std::uint64_t>(std::uint64_t{w.address} + w.length, std::uint64_t{base} + kBanded);
    if (from < to)
      points.push_back({alias + static_cast<std::uint32_t>(from - base) * 32, static_cast<std::uint32_t>(to - from) * 32, access});
  }
  if (watches_value(w)) points.insert(points.end(), std::begin(kRegisterWrites), std::end(kRegisterWrites));
  return points;
}

bool BoardTarget::add_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) {
  // Refuses empty ranges and those that wrap: at 0xFFFFFFFC a length of 4 passes and 5 does not.
  if (length == 0 || address > ~std::uint32_t{0} - (length - 1)) return false;
  const GdbWatch w{address, length, kind};
  // A repeated request succeeds without counting its points again, because a single removal drops
  // the watch.
  if (!watches_.emplace(w, std::string()).second) return true;
  // A new entry in core_points_ starts at 0, so the first user of a point installs it. Two value
  // watches, for instance, share the register-write points, each then counted 2.
  for (const Watchpoint& p : core_watchpoints(w))
    if (++core_points_[p] == 1) board_.chip().cpu.add_watchpoint(p);
  return true;
}

bool BoardTarget::remove_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) {
  if (watches_.erase(GdbWatch{address, length, kind}) == 0) return false;
  // A core watchpoint goes once none of GDB's others shares it.
  for (const Watchpoint& p : core_watchpoints(GdbWatch{address, length, kind})) {
    const auto it = core_points_.find(p);
    if (it != core_points_.end() && --it->second == 0) {
      core_points_.erase(it);
      board_.chip().cpu.remove_watchpoint(p);
    }
  }
  return true;
}

// Taken afresh for each resume and step, so that a change the debugger made while the target was
// halted does not stop the next run.
void BoardTarget::remember_values() {
  for (auto& [w, value] : watches_)
    if (watches_value(w)) value = read_memory(w.address, w.length);
}

// Reports the start of the first changed watch in map order, not the byte that differs. The stored
// bytes are left as they were when the target resumed.
std::optional<Stop> BoardTarget::value_changed() {
  for (const auto& [w, value] : watches_) {
    if (watches_value(w) && read_memory(w.address, w.length) != value)
      return Stop{Stop::Kind::Watchpoint, w.address, WatchKind::Write};
  }
  return std::nullopt;
}

// The byte a hit stands for (through an alias: the byte of its bit) and the
// watchpoint of GDB's it falls in, to be named in the stop reply.
Stop BoardTarget::watch_stop(std::uint32_t address, WatchAccess access) const {
  std::uint32_t byte = address;
  // A hit on the alias of bit 10 of a word is reported at that word's address + 1.
  if (const auto target = bitband_target(address)) byte = target->word + target->bit / 8;
  Stop stop{Stop::Kind::Watchpoint, byte, WatchKind::Access};
  for (const auto& [w, value] : watches_) {
    // Value watches are left to value_changed(). If no other watch matches, the stop keeps kind
    // Access, and only_a_look() then finds no owner for it.
    if (watches_value(w)) continue;
    const bool kind_matches = (static_cast<unsigned>(core_access(w.kind)) & static_cast<unsigned>(access)) != 0;
    if (kind_matches && overlaps(byte, 1, w.address, w.length)) {
      stop.watch = w.kind;
      stop.data_address = std::max(byte, w.address);
      break;
    }
  }
  return stop;
}

bool BoardTarget::only_a_look(const Stop& stop) const {
  if (stop.kind != Stop::Kind::Watchpoint) return false;
  return std::none_of(watches_.begin(), watches_.end(), [&](const auto& entry) {
    const GdbWatch& w = entry.first;
    return !watches_value(w) && w.kind == stop.watch && overlaps(stop.data_address, 1, w.address, w.length);
  });
}

Stop BoardTarget::stop_of(const Halt& halt) const {
  // End is what remains for HaltReason::None, when the core came back without a reason to halt; it
  // carries no lockup note.
  Stop stop{Stop::Kind::End};
  switch (halt.reason) {
    case HaltReason::Breakpoint: stop = {Stop::Kind::Breakpoint}; break;
    case HaltReason::Stepped: stop = {Stop::Kind::Step}; break;
    case HaltReason::Requested: stop = {Stop::Kind::Interrupt}; break;
    case HaltReason::Watchpoint: stop = watch_stop(halt.address, halt.access); break;
    case HaltReason::Lockup: stop = {Stop::Kind::Lockup}; break;
    case HaltReason::None: break;
  }
  // Halted locked up, for whatever reason: the user is told why nothing runs.
  if (stop.kind != Stop::Kind::End) stop.note = board_.chip().cpu.lockup_report();
  return stop;
}

Stop BoardTarget::resume() {
  CortexM3& cpu = board_.chip().cpu;
  if (cpu.now() >= end_) return {Stop::Kind::End};
  remember_values();
  // The low nine bits of xPSR hold the active exception's number, 0 in thread mode. Outside a
  // handler there is no return to wait for, so the ordinary run is used.
  if (!return_breakpoints_.empty() && (cpu.reg(Reg::Xpsr) & 0x1FF) != 0) return step_out_of_handler();
  cpu.halt_on_lockup(true);
  const bool any_value_watch =
      std::any_of(watches_.begin(), watches_.end(), [](const auto& entry) { return watches_value(entry.first); });
  // Without a value watch the core can run to the end in one go; with one, it has to pause for
  // comparisons.
  const Stop stop = any_value_watch ? run_watching_values() : stop_of(cpu.run_until(end_));
  cpu.halt_on_lockup(false);
  return stop;
}

// Runs from event to event, so that a register an event changes is seen
// changed at that event's instant.
Stop BoardTarget::run_watching_values() {
  CortexM3& cpu = board_.chip().cpu;
  const Scheduler& scheduler = board_.chip().scheduler;
  for (;;) {
    if (cpu.now() >= end_) return {Stop::Kind::End};
    // Runs to the next event, but neither into the past nor beyond the end: at now 100 and end
    // 500, an event due at 90 gives 100 and one due at 700 gives 500.
    const Halt halt = cpu.run_until(std::min(end_, std::max(scheduler.next_due(), cpu.now())));
    // Compared before the halt is looked at, so a changed value takes precedence over a breakpoint
    // reached at the same moment.
    if (const auto changed = value_changed()) return *changed;
    if (halt.reason == HaltReason::None) continue;
    const Stop stop = stop_of(halt);
    if (!only_a_look(stop)) return stop;
  }
}

Stop BoardTarget::step_out_of_handler() {
  CortexM3& cpu = board_.chip().cpu;
  const std::uint32_t handler = cpu.reg(Reg::Xpsr) & 0x1FF;
  const std::uint32_t sp = cpu.reg(Reg::Sp);
  for (;;) {
    // The exchange consumes the request, so that one halt request ends one run.
    if (halt_requested_.exchange(false)) return {Stop::Kind::Interrupt};
    if (cpu.now() >= end_) return {Stop::Kind::End};
    const Halt halt = cpu.step(end_);
    if (const auto changed = value_changed()) return *changed;
    if (halt.reason != HaltReason::Stepped) {
      const Stop stop = stop_of(halt);
      if (!only_a_look(stop)) return stop;
    }
    // A different exception number alone is not enough: a preempting handler has one too, but its
    // entry pushed at least 32 bytes and left Sp lower. The return pops the handler's own frame,
    // which brings Sp back to the starting level or above.
    if ((cpu.reg(Reg::Xpsr) & 0x1FF) != handler && cpu.reg(Reg::Sp) >= sp) return {Stop::Kind::Breakpoint};
    const std::uint32_t pc = cpu.reg(Reg::Pc);
    if (breakpoints_.count(pc) != 0) return {Stop::Kind::Breakpoint};
  }
}

// A step that would sleep past the end ends the run there, as a continue
// would.
Stop BoardTarget::step() {
  CortexM3& cpu = board_.chip().cpu;
  if (cpu.now() >= end_) return {Stop::Kind::End};
  remember_values();
  const Stop stop = stop_of(cpu.step(end_));
  if (const auto changed = value_changed()) return *changed;
  // A hit that only prompted a comparison, with no value changed, is reported as an ordinary
  // completed step.
  return only_a_look(stop) ? Stop{Stop::Kind::Step} : stop;
}

// May come from another thread during a run. The atomic flag reaches the loop in
// step_out_of_handler(), the core's own request reaches run_until(); cancel_halt() withdraws both,
// so that a late request does not stop the next run.
void BoardTarget::request_halt() {
  halt_requested_ = true;
  board_.chip().cpu.request_halt();
}

void BoardTarget::cancel_halt() {
  halt_requested_ = false;
  board_.chip().cpu.cancel_halt_request();
}

namespace {

constexpr const char* kMonitorHelp =
    "monitor commands:\n"
    "  reset              system reset: core and peripherals (RAM and the backup domain kept)\n"
    "  time               the virtual time now\n"
    "  hold KEY DURATION  press a key (PA0-PA3) from now for DURATION, e.g. hold PA0 200ms\n";

}  // namespace

std::string BoardTarget::monitor(std::string_view command) {
  Board::Chip& chip = board_.chip();
  const std::vector<std::string_view> words = words_of(command);
  if (words.empty() || words[0] == "help") return kMonitorHelp;
  if (words[0] == "time" && words.size() == 1) return "virtual time " + format_seconds(chip.cpu.now()) + " s\n";
  if (words[0] == "reset" && words.size() == 1) {
    chip.cpu.reset();
    chip.system_reset(ResetCause::Software);
    return "system reset at " + format_seconds(chip.cpu.now()) + " s\n";
  }
  if (words[0] == "hold" && words.size() == 2)
    return "hold: the duration is missing: hold " + std::string(words[1]) + " DURATION, e.g. hold " +
           std::string(words[1]) + " 200ms\n";
  if (words[0] == "hold" && words.size() == 1) return "hold: the key and the duration are missing, e.g. hold PA0 200ms\n";
  if (words[0] == "hold" && words.size() == 3) {
    const auto pin = parse_pin_name(words[1]);
    // A name that does not parse and a pin that is not a key end in the same message.
    const BoardPin* key = pin ? board_pin(*pin) : nullptr;
    if (!key || key->role != PinRole::Key) return "hold: unknown key \"" + std::string(words[1]) + "\" (keys are PA0-PA3)\n";
    // The preset text serves a duration that parses but is zero.
    std::string why = "no time";
    const auto length = parse_board_duration(words[2], &why);
    if (!length || *length == 0)
      return "hold: bad duration \"" + std::string(words[2]) + "\": " + why + " (e.g. 200ms)\n";
    // The limit applies to the virtual time at which the hold would end, so late in a run even a
    // short hold can be refused.
    if (chip.cpu.now() + *length > kLongestDuration)
      return "hold: would end after " + std::string(kLongestDurationText) + ", the longest run\n";
    board_.hold_key(*pin, *length);
    return std::string(words[1]) + " held from " + format_seconds(chip.cpu.now()) + " s for " + std::string(words[2]) +
           "\n";
  }
  return "unknown monitor command \"" + std::string(command) + "\"\n" + kMonitorHelp;
}

}  // namespace vboard::gdb
