// Cortex-M3 core on Unicorn 2.0.1.
//
// What Unicorn does, found by experiment (each has a test in
// tests/vboard_core/cpu_test.cpp):
// - The CPU model must be chosen right after uc_open: once memory is mapped,
//   uc_ctl_set_cpu_model fails with UC_ERR_ARG. Plain THUMB mode without a
//   model is an A-profile core: msr PRIMASK is an invalid instruction.
//   THUMB | MCLASS ignores the model in this version and is always a
//   Cortex-M33 (ARMv8-M: TT and the stack-limit registers exist, for one).
//   So the engine is THUMB mode with the Cortex-M3 model, which is M-profile
//   ARMv7-M: msr/mrs PRIMASK, BASEPRI, FAULTMASK and cps work, TT is
//   undefined. BASEPRI keeps all eight bits, so we mask it.
// - Unicorn stays in thread mode as far as it knows; exceptions are ours. A
//   branch to an EXC_RETURN value (bx lr, pop {pc}) raises interrupt number 3
//   (prefetch abort) in the interrupt hook with PC = EXC_RETURN & ~1 (the
//   M33 raises number 8, exception exit); we stop there and perform the
//   return ourselves.
// - svc raises interrupt number 2 with PC already past the instruction.
//   udf and other undefined encodings call UC_HOOK_INSN_INVALID with PC on the
//   instruction. Unmapped and protected accesses call the unmapped hook.
// - Without a per-instruction code hook, PC inside memory, MMIO and fault
//   hooks is the start of the translated block, not the instruction. With a
//   code hook it is exact.
// - uc_emu_stop from a code hook stops before that instruction runs; from a
//   block hook, before the block runs. From a memory hook the rest of the
//   block still runs.
// - Instructions skipped by an IT block's condition get no code hook call.
//   So IT blocks are charged whole at their IT instruction, and slices never
//   end inside one (Unicorn shows no IT state we could stack).
// - The memory write hook is called before the store, with the new value.
//
// Speed measured on the development machine (one core, a 6-instruction loop
// with a load and a store, 60 M instructions): no hook but a count limit in
// one slice 41.8 M instr/s; block hook 38.2 M/s; code hook on every
// instruction 33.5 M/s; the count limit over 600 000-instruction slices
// 25.2 M/s; block hook plus RAM write hook 34.1 M/s. The code hook costs ~12%
// over a block hook and gives exact PC, exact instruction counts, exact slice
// ends and exact access times, so slicing uses it. With everything in place,
// tick_blink for 10 simulated seconds (720 M instructions) takes 6.5 s with
// fast-forward off (110 M instr/s: its main loop is one branch) and 0.05 s
// with it on, with the same instruction count; dimmer_adjust, polling keys
// around HAL_Delay, 8.1 s and 0.14 s.
#include "cpu/cortex_m3.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "bus/bus.h"
#include "core/clock_tree.h"
#include "core/diagnostics.h"
#include "core/hex.h"
#include "image/elf_image.h"
#include "time/scheduler.h"

namespace vboard {

namespace {

constexpr std::uint32_t kPeriphBase = 0x40000000;
constexpr std::uint32_t kPeriphSize = 0x20000000;
constexpr std::uint32_t kSramAliasBase = 0x22000000;
constexpr std::uint32_t kSramAliasSize = 0x02000000;
constexpr std::uint32_t kPpbBase = 0xE0000000;
constexpr std::uint32_t kPpbSize = 0x00100000;

// Unicorn's exception numbers, as seen by the interrupt hook.
constexpr std::uint32_t kIntrSvc = 2;
constexpr std::uint32_t kIntrPrefetchAbort = 3;
constexpr std::uint32_t kIntrBkpt = 7;
constexpr std::uint32_t kIntrExceptionExit = 8;
constexpr std::uint32_t kExcReturnFirst = 0xFFFFFFE0;  // branch targets that mean EXC_RETURN

constexpr std::uint32_t kExcReturnHandler = 0xFFFFFFF1;
constexpr std::uint32_t kExcReturnThread = 0xFFFFFFF9;
constexpr std::uint32_t kExcReturnThreadPsp = 0xFFFFFFFD;
constexpr std::uint32_t kXpsrThumb = 1u << 24;
constexpr std::uint32_t kXpsrFlags = 0xF8000000;  // N Z C V Q
constexpr std::uint32_t kXpsrStackPadded = 1u << 9;

bool thumb32(std::uint16_t first) { return (first >> 11) >= 0x1D; }

int uc_reg_id(Reg r) {
  static constexpr int kIds[] = {
      UC_ARM_REG_R0,  UC_ARM_REG_R1,      UC_ARM_REG_R2,      UC_ARM_REG_R3,      UC_ARM_REG_R4,
      UC_ARM_REG_R5,  UC_ARM_REG_R6,      UC_ARM_REG_R7,      UC_ARM_REG_R8,      UC_ARM_REG_R9,
      UC_ARM_REG_R10, UC_ARM_REG_R11,     UC_ARM_REG_R12,     UC_ARM_REG_SP,      UC_ARM_REG_LR,
      UC_ARM_REG_PC,  UC_ARM_REG_XPSR,    UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK,
      UC_ARM_REG_CONTROL};
  return kIds[static_cast<int>(r)];
}

// The registers an idle loop must leave unchanged.
constexpr int kLoopRegCount = 20;
constexpr int kLoopRegs[kLoopRegCount] = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,   UC_ARM_REG_R4,      UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,   UC_ARM_REG_R10,     UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,  UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI,
    UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL};
using LoopRegs = std::array<std::uint32_t, kLoopRegCount>;

}  // namespace

struct CortexM3::Engine {
  explicit Engine(CortexM3& owner);
  ~Engine() {
    if (uc) uc_close(uc);
  }

  CortexM3& cpu;
  uc_engine* uc = nullptr;
  std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(kFlashSize);
  std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(kRamSize);
  std::unique_ptr<ElfImage> image;
  std::function<void()> system_reset_callback;

  // Virtual time of the core: time_at(c) = time_base + (c - cycles_base) x period.
  SimTime time_base = 0;
  std::uint64_t cycles_base = 0;
  SimDuration period = 1;
  std::uint64_t stop_cycles = 0;          // end the slice at the first boundary at or past this
  std::uint64_t instr_start_cycles = 0;   // when the current instruction began

  // Why the last slice ended, beyond reaching stop_cycles.
  bool exception_exit = false;
  std::uint32_t exc_return = 0;
  bool svc = false;
  bool sleep = false;
  std::uint32_t intr_other = 0;
  bool mem_fault = false;
  std::uint32_t mem_fault_address = 0;
  uc_mem_type mem_fault_type = UC_MEM_READ;
  bool late_bus_fault = false;  // a register access that decoded to nothing
  std::uint32_t late_bus_fault_address = 0;
  bool reset_requested = false;
  bool halted = false;  // lockup: the core executes nothing more

  // IT block in progress: (it_begin, it_end) holds its conditional instructions.
  std::uint32_t it_begin = 0;
  std::uint32_t it_end = 0;

  // Idle-loop detection. `epoch` changes with anything that could make a loop
  // iteration behave differently: a store that changes memory, a register
  // write, a time-dependent read, an event, an exception entry or return.
  std::uint64_t epoch = 0;
  std::uint32_t prev_pc = 0;
  struct LoopSlot {
    std::uint32_t pc = 0;
    std::uint64_t epoch = ~std::uint64_t{0};
    std::uint64_t cycles = 0;
    std::uint64_t instructions = 0;
    int visits = 0;
    LoopRegs regs{};
  };
  std::array<LoopSlot, 64> slots{};
  bool idle = false;
  std::uint64_t idle_cycles = 0;        // one iteration
  std::uint64_t idle_instructions = 0;
  std::uint32_t idle_pc = 0;
  bool stuck_reported = false;

  SimTime time_at(std::uint64_t cycles) const { return time_base + (cycles - cycles_base) * period; }
  SimTime now() const { return time_at(cpu.cycles_); }
  std::uint64_t cycles_reaching(SimTime t) const {
    const SimTime n = now();
    if (t <= n) return cpu.cycles_;
    if (t == kNever) return ~std::uint64_t{0};
    return cpu.cycles_ + (t - n + period - 1) / period;
  }
  void rebase() {
    time_base = now();
    cycles_base = cpu.cycles_;
  }

  std::uint32_t reg(int id) const {
    std::uint32_t v = 0;
    uc_reg_read(uc, id, &v);
    return v;
  }
  void set_reg(int id, std::uint32_t v) { uc_reg_write(uc, id, &v); }
  PriorityMasks masks() const {
    PriorityMasks m;
    m.primask = reg(UC_ARM_REG_PRIMASK) & 1;
    m.faultmask = reg(UC_ARM_REG_FAULTMASK) & 1;
    m.basepri = static_cast<std::uint8_t>(reg(UC_ARM_REG_BASEPRI));
    return m;
  }
  LoopRegs loop_regs() const {
    LoopRegs values{};
    int ids[kLoopRegCount];
    void* ptrs[kLoopRegCount];
    for (int i = 0; i < kLoopRegCount; ++i) {
      ids[i] = kLoopRegs[i];
      ptrs[i] = &values[i];
    }
    uc_reg_read_batch(uc, ids, ptrs, kLoopRegCount);
    return values;
  }

  // Host pointer for [address, address + length) in flash or RAM.
  const std::uint8_t* host(std::uint32_t address, std::size_t length) const {
    auto in = [&](std::uint32_t base, std::size_t size) { return address >= base && address - base + length <= size; };
    if (in(kFlashBase, kFlashSize)) return flash.data() + (address - kFlashBase);
    if (in(0, kFlashSize)) return flash.data() + address;
    if (in(kRamBase, kRamSize)) return ram.data() + (address - kRamBase);
    return nullptr;
  }
  std::uint8_t* host(std::uint32_t address, std::size_t length) {
    return const_cast<std::uint8_t*>(static_cast<const Engine*>(this)->host(address, length));
  }
  std::optional<std::uint32_t> load32(std::uint32_t address) const {
    const std::uint8_t* p = host(address, 4);
    if (!p) return std::nullopt;
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  bool store32(std::uint32_t address, std::uint32_t value) {
    if (address < kRamBase || address - kRamBase + 4 > kRamSize) return false;
    std::memcpy(ram.data() + (address - kRamBase), &value, 4);
    return true;
  }
  std::uint16_t fetch16(std::uint32_t address) const {
    const std::uint8_t* p = host(address, 2);
    return p ? static_cast<std::uint16_t>(p[0] | (p[1] << 8)) : 0;
  }

  // Stops the slice at the next instruction boundary outside an IT block.
  void request_boundary() { stop_cycles = 0; }

  // Brings the scheduler to the time of the current access, running what is
  // due first, so every access sees the board as it is at that instant.
  void sync_to_access() {
    const SimTime t = time_at(instr_start_cycles);
    Scheduler& s = cpu.scheduler_;
    if (s.next_due() <= t) {
      s.run_until(t);
      ++epoch;
      after_board_change();
    } else {
      s.advance_to(t);
    }
  }
  void sync_events() {
    Scheduler& s = cpu.scheduler_;
    const SimTime t = now();
    if (s.next_due() <= t) ++epoch;
    s.run_until(t);
  }

  std::uint64_t bus_read(std::uint32_t address, unsigned size) {
    sync_to_access();
    if (cpu.bus_.read_depends_on_time(address)) ++epoch;
    const auto value = cpu.bus_.read(address, size);
    if (!value) {
      bus_fault_from_register_access(address);
      return 0;
    }
    return *value;
  }
  void bus_write(std::uint32_t address, std::uint32_t value, unsigned size) {
    sync_to_access();
    ++epoch;
    if (!cpu.bus_.write(address, value, size)) bus_fault_from_register_access(address);
    after_board_change();
  }
  // A write or an event may have armed an earlier event or made an exception
  // ready to be taken; a clock change or reset request ends the slice by
  // itself.
  void after_board_change() {
    stop_cycles = std::min(stop_cycles, cycles_reaching(cpu.scheduler_.next_due()));
    if (!cpu.held_ && cpu.nvic_.exception_to_take(cpu.nvic_.execution_priority(masks())) != 0) request_boundary();
  }
  void bus_fault_from_register_access(std::uint32_t address) {
    if (!late_bus_fault) {
      late_bus_fault = true;
      late_bus_fault_address = address;
    }
    request_boundary();
  }

  // Called at each instruction boundary, before the instruction runs.
  void on_instruction(std::uint32_t pc) {
    if (it_end != 0) {
      if (pc > it_begin && pc < it_end) return;  // charged with its IT instruction
      it_begin = it_end = 0;
    }
    if (cpu.cycles_ >= stop_cycles) {
      uc_emu_stop(uc);
      return;
    }
    if (pc <= prev_pc && check_idle(pc)) {
      uc_emu_stop(uc);
      return;
    }
    prev_pc = pc;
    std::uint64_t count = 1;
    const std::uint16_t first = fetch16(pc);
    if ((first & 0xFF00) == 0xBF00 && (first & 0xF) != 0) {
      // IT: the mask's lowest set bit tells how many instructions follow.
      const unsigned mask = first & 0xF;
      const unsigned n = 4 - static_cast<unsigned>(__builtin_ctz(mask));
      std::uint32_t a = pc + 2;
      for (unsigned i = 0; i < n; ++i) a += thumb32(fetch16(a)) ? 4 : 2;
      it_begin = pc;
      it_end = a;
      count += n;
    } else if (first == 0xBF30 || first == 0xBF20) {
      sleep = true;  // wfi / wfe: the core waits for an event
      uc_emu_stop(uc);
      return;
    } else if (first == 0xB662 || first == 0xB661 || (first & 0xFFF0) == 0xF380) {
      request_boundary();  // cpsie / msr may unmask a pending exception
    }
    instr_start_cycles = cpu.cycles_;
    cpu.cycles_ += count * kCyclesPerInstruction;
    cpu.instructions_ += count;
  }

  // At the target of a backward branch: is this an idle loop?
  bool check_idle(std::uint32_t pc) {
    LoopSlot& s = slots[(pc >> 1) % slots.size()];
    if (s.pc != pc || s.epoch != epoch) {
      s.pc = pc;
      s.epoch = epoch;
      s.visits = 1;
      s.cycles = cpu.cycles_;
      s.instructions = cpu.instructions_;
      return false;
    }
    if (s.visits == 3) return false;  // seen idle already, fast-forward off
    const LoopRegs regs = loop_regs();
    if (s.visits == 2 && regs == s.regs) {
      idle_cycles = cpu.cycles_ - s.cycles;
      idle_instructions = cpu.instructions_ - s.instructions;
      idle_pc = pc;
      check_stuck();
      if (!cpu.options_.fast_forward) {
        s.visits = 3;
        return false;
      }
      idle = true;
      return true;
    }
    s.visits = 2;
    s.regs = regs;
    s.cycles = cpu.cycles_;
    s.instructions = cpu.instructions_;
    return false;
  }

  // A handler in an idle loop that nothing can end: a branch to itself, or a
  // loop at a priority no configurable exception can pre-empt.
  void check_stuck() {
    if (stuck_reported) return;
    const int exception = cpu.nvic_.current();
    if (exception == 0) return;
    const bool self_branch = idle_instructions == 1 && fetch16(idle_pc) == 0xE7FE;
    if (!self_branch && cpu.nvic_.execution_priority(masks()) >= 0) return;
    stuck_reported = true;
    cpu.stuck_ = true;
    std::string message = "program stuck in " + std::string(exception_name(exception)) + " handler at PC " + hex(idle_pc);
    if (image) {
      if (const ElfSymbol* sym = image->symbol_containing(idle_pc)) message += " (" + sym->name + ")";
    }
    const Scb& scb = cpu.scb_;
    if (scb.cfsr() & Scb::kBfarvalid) {
      message += ", faulting address " + hex(scb.bfar());
    } else {
      message += ", no faulting address";
    }
    message += ", CFSR " + hex(scb.cfsr()) + ", HFSR " + hex(scb.hfsr());
    cpu.diagnostics_.report(Diagnostics::Kind::Stuck, message);
  }

  void run_slice();
  void enter(int exception, std::uint32_t return_address);
  void exception_return(std::uint32_t value);
  void take_fault(int fault, std::uint32_t return_address);
  void lockup(const std::string& why);
  void take_pending_exceptions();
  void system_reset();
  void reset_core();
};

namespace {

CortexM3::Engine& engine_of(void* user) { return *static_cast<CortexM3::Engine*>(user); }

void hook_code(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
  engine_of(user).on_instruction(static_cast<std::uint32_t>(address));
}

void hook_intr(uc_engine* uc, std::uint32_t intno, void* user) {
  auto& e = engine_of(user);
  const std::uint32_t pc = e.reg(UC_ARM_REG_PC);
  if ((intno == kIntrPrefetchAbort || intno == kIntrExceptionExit) && pc >= kExcReturnFirst) {
    e.exception_exit = true;
    e.exc_return = pc | 1u;
  } else if (intno == kIntrSvc) {
    e.svc = true;
  } else {
    e.intr_other = intno;
  }
  uc_emu_stop(uc);
}

bool hook_invalid(uc_engine*, void*) { return false; }

bool hook_unmapped(uc_engine*, uc_mem_type type, std::uint64_t address, int, std::int64_t, void* user) {
  auto& e = engine_of(user);
  e.mem_fault = true;
  e.mem_fault_type = type;
  e.mem_fault_address = static_cast<std::uint32_t>(address);
  return false;
}

void hook_ram_write(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t value, void* user) {
  auto& e = engine_of(user);
  const std::uint8_t* p = e.host(static_cast<std::uint32_t>(address), static_cast<std::size_t>(size));
  if (!p) return;
  for (int i = 0; i < size; ++i) {
    if (p[i] != static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i))) {
      ++e.epoch;
      return;
    }
  }
}

template <std::uint32_t Base>
std::uint64_t mmio_read(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
  return engine_of(user).bus_read(Base + static_cast<std::uint32_t>(offset), size);
}

template <std::uint32_t Base>
void mmio_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
  engine_of(user).bus_write(Base + static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value), size);
}

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
}

}  // namespace

CortexM3::Engine::Engine(CortexM3& owner) : cpu(owner) {
  check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc), "open");
  // Must come before any mapping (see above).
  check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M3), "select Cortex-M3");
  check(uc_mem_map_ptr(uc, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash.data()), "map flash");
  check(uc_mem_map_ptr(uc, 0, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash.data()), "map boot alias");
  check(uc_mem_map_ptr(uc, kRamBase, kRamSize, UC_PROT_ALL, ram.data()), "map RAM");
  check(uc_mmio_map(uc, kSramAliasBase, kSramAliasSize, mmio_read<kSramAliasBase>, this, mmio_write<kSramAliasBase>, this),
        "map SRAM bit-band alias");
  check(uc_mmio_map(uc, kPeriphBase, kPeriphSize, mmio_read<kPeriphBase>, this, mmio_write<kPeriphBase>, this),
        "map peripherals");
  check(uc_mmio_map(uc, kPpbBase, kPpbSize, mmio_read<kPpbBase>, this, mmio_write<kPpbBase>, this),
        "map private peripheral bus");
  uc_hook h;
  check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(hook_code), this, 1, 0), "code hook");
  check(uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(hook_intr), this, 1, 0), "interrupt hook");
  check(uc_hook_add(uc, &h, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(hook_invalid), this, 1, 0), "invalid hook");
  check(uc_hook_add(uc, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(hook_unmapped), this, 1, 0),
        "unmapped hook");
  check(uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(hook_ram_write), this, kRamBase,
                    kRamBase + kRamSize - 1),
        "RAM write hook");
  period = std::max<SimDuration>(1, cpu.clocks_.hclk_period());
  time_base = cpu.scheduler_.now();
}

void CortexM3::Engine::lockup(const std::string& why) {
  halted = true;
  cpu.stuck_ = true;
  std::string message = "core locked up: " + why + " at PC " + hex(reg(UC_ARM_REG_PC));
  if (image) {
    if (const ElfSymbol* sym = image->symbol_containing(reg(UC_ARM_REG_PC))) message += " (" + sym->name + ")";
  }
  cpu.diagnostics_.report(Diagnostics::Kind::Stuck, message);
}

// Exception entry: the eight-word frame on the main stack, 8-byte aligned
// with the padding noted in bit 9 of the stacked xPSR.
void CortexM3::Engine::enter(int exception, std::uint32_t return_address) {
  const std::uint32_t sp = reg(UC_ARM_REG_SP);
  std::uint32_t frame = sp - 32;
  const bool padded = cpu.scb_.stack_align() && (frame & 4);
  if (padded) frame -= 4;
  const std::uint32_t xpsr = (reg(UC_ARM_REG_XPSR) & kXpsrFlags) | kXpsrThumb | (padded ? kXpsrStackPadded : 0) |
                             (static_cast<std::uint32_t>(cpu.nvic_.current()) & 0x1FF);
  const std::uint32_t words[8] = {reg(UC_ARM_REG_R0), reg(UC_ARM_REG_R1), reg(UC_ARM_REG_R2), reg(UC_ARM_REG_R3),
                                  reg(UC_ARM_REG_R12), reg(UC_ARM_REG_LR), return_address & ~1u, xpsr};
  for (int i = 0; i < 8; ++i) {
    if (!store32(frame + 4 * i, words[i])) {
      lockup("exception frame for " + std::string(exception_name(exception)) + " outside RAM (SP " + hex(sp) + ")");
      return;
    }
  }
  const auto vector = load32(cpu.scb_.vtor() + 4 * static_cast<std::uint32_t>(exception));
  if (!vector) {
    lockup("vector of " + std::string(exception_name(exception)) + " unreadable");
    return;
  }
  set_reg(UC_ARM_REG_LR, cpu.nvic_.any_active() ? kExcReturnHandler : kExcReturnThread);
  set_reg(UC_ARM_REG_SP, frame);
  cpu.nvic_.activate(exception);
  set_reg(UC_ARM_REG_PC, *vector & ~1u);
  cpu.cycles_ += kEntryCycles;
  it_begin = it_end = 0;
  ++epoch;
}

void CortexM3::Engine::exception_return(std::uint32_t value) {
  const int returning = cpu.nvic_.current();
  if (returning == 0 || (value != kExcReturnHandler && value != kExcReturnThread && value != kExcReturnThreadPsp)) {
    cpu.diagnostics_.report(Diagnostics::Kind::Warning, "invalid exception return " + hex(value) + " from " +
                                                            std::string(exception_name(returning)));
    cpu.scb_.record_usage_fault(Scb::kInvpc);
    take_fault(exc::UsageFault, value);
    return;
  }
  if (value == kExcReturnThreadPsp) {
    cpu.diagnostics_.report(Diagnostics::Kind::Unmodelled, "exception return to the process stack: not modelled, using the main stack");
  }
  cpu.nvic_.deactivate(returning);
  if (returning != exc::Nmi) set_reg(UC_ARM_REG_FAULTMASK, 0);
  ++epoch;

  // Tail-chain: another pending exception that may run on return is entered
  // at once; the frame stays, and so does EXC_RETURN.
  if (!cpu.held_) {
    const int next = cpu.nvic_.exception_to_take(cpu.nvic_.execution_priority(masks()));
    if (next != 0) {
      const auto vector = load32(cpu.scb_.vtor() + 4 * static_cast<std::uint32_t>(next));
      if (!vector) {
        lockup("vector of " + std::string(exception_name(next)) + " unreadable");
        return;
      }
      cpu.nvic_.activate(next);
      set_reg(UC_ARM_REG_LR, value);
      set_reg(UC_ARM_REG_PC, *vector & ~1u);
      cpu.cycles_ += kTailChainCycles;
      return;
    }
  }

  const std::uint32_t sp = reg(UC_ARM_REG_SP);
  std::uint32_t words[8];
  for (int i = 0; i < 8; ++i) {
    const auto w = load32(sp + 4 * i);
    if (!w) {
      lockup("exception frame outside RAM on return (SP " + hex(sp) + ")");
      return;
    }
    words[i] = *w;
  }
  static constexpr int kFrameRegs[6] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,
                                        UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
  for (int i = 0; i < 6; ++i) set_reg(kFrameRegs[i], words[i]);
  set_reg(UC_ARM_REG_PC, words[6] & ~1u);
  set_reg(UC_ARM_REG_XPSR, (words[7] & kXpsrFlags) | kXpsrThumb);
  set_reg(UC_ARM_REG_SP, sp + 32 + ((words[7] & kXpsrStackPadded) ? 4 : 0));
  cpu.cycles_ += kReturnCycles;
  const bool to_thread = value != kExcReturnHandler;
  if (to_thread != !cpu.nvic_.any_active()) {
    cpu.diagnostics_.report(Diagnostics::Kind::Warning,
                            "exception return " + hex(value) + " does not match the nesting of active exceptions");
  }
}

// Synchronous fault: escalates to HardFault unless its own handler is
// enabled and may pre-empt; a fault that even HardFault cannot take locks up.
void CortexM3::Engine::take_fault(int fault, std::uint32_t return_address) {
  const int execution = cpu.nvic_.execution_priority(masks());
  const int target = cpu.nvic_.fault_target(fault, execution);
  if (target == 0) {
    lockup(std::string(exception_name(fault)) + " while unable to take HardFault");
    return;
  }
  if (target == exc::HardFault && fault != exc::HardFault) cpu.scb_.record_hard_fault(Scb::kForced);
  enter(target, return_address);
}

void CortexM3::Engine::take_pending_exceptions() {
  // Only the four implemented bits of BASEPRI exist; Unicorn keeps eight.
  // An msr ends the slice, so the masked value is what the next mrs sees.
  const std::uint32_t basepri = reg(UC_ARM_REG_BASEPRI);
  if (basepri & ~std::uint32_t{kPriorityMask}) set_reg(UC_ARM_REG_BASEPRI, basepri & kPriorityMask);
  while (!cpu.held_ && !halted) {
    const int next = cpu.nvic_.exception_to_take(cpu.nvic_.execution_priority(masks()));
    if (next == 0) return;
    enter(next, reg(UC_ARM_REG_PC));
    sync_events();
  }
}

void CortexM3::Engine::reset_core() {
  cpu.nvic_.reset();
  cpu.scb_.reset();
  cpu.systick_.reset();
  static constexpr int kZeroed[] = {UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
                                    UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
                                    UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_PRIMASK,
                                    UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL};
  for (int id : kZeroed) set_reg(id, 0);
  set_reg(UC_ARM_REG_LR, 0xFFFFFFFF);
  set_reg(UC_ARM_REG_XPSR, kXpsrThumb);
  // VTOR is 0 after reset: the table is read through the boot alias of flash.
  set_reg(UC_ARM_REG_SP, load32(0).value_or(0) & ~3u);
  set_reg(UC_ARM_REG_PC, load32(4).value_or(0) & ~1u);
  it_begin = it_end = 0;
  halted = false;
  stuck_reported = false;
  cpu.stuck_ = false;
  late_bus_fault = false;
  reset_requested = false;
  ++epoch;
}

void CortexM3::Engine::system_reset() {
  reset_core();
  if (system_reset_callback) {
    system_reset_callback();
  } else {
    cpu.diagnostics_.report(Diagnostics::Kind::Warning, "system reset request: only the core was reset");
  }
}

void CortexM3::Engine::run_slice() {
  exception_exit = svc = sleep = mem_fault = idle = false;
  intr_other = 0;
  ++epoch;
  prev_pc = 0;
  const std::uint32_t pc = reg(UC_ARM_REG_PC);
  const uc_err err = uc_emu_start(uc, pc | 1u, 0xFFFFFFFFu, 0, 0);

  if (late_bus_fault) {
    // Taken after the access completed (read as 0): the stacked PC is the next
    // instruction, as for an imprecise fault.
    late_bus_fault = false;
    cpu.scb_.record_bus_fault(late_bus_fault_address, true);
    cpu.diagnostics_.report(Diagnostics::Kind::BusFault,
                            "access to " + hex(late_bus_fault_address) + " hits no device (near PC " + hex(reg(UC_ARM_REG_PC)) + ")");
    take_fault(exc::BusFault, reg(UC_ARM_REG_PC));
    return;
  }
  if (exception_exit) {
    exception_return(exc_return);
    return;
  }
  if (svc) {
    // SVCall must be able to run now; otherwise it escalates.
    const int execution = cpu.nvic_.execution_priority(masks());
    if (cpu.nvic_.group_priority(cpu.nvic_.priority(exc::SVCall)) < execution) {
      cpu.nvic_.set_pending(exc::SVCall, true);
    } else {
      take_fault(exc::HardFault, reg(UC_ARM_REG_PC));
    }
    return;
  }
  if (intr_other != 0) {
    const std::uint32_t at = reg(UC_ARM_REG_PC);
    if (intr_other == kIntrBkpt) {
      cpu.scb_.record_hard_fault(Scb::kDebugevt);
      take_fault(exc::HardFault, at);
    } else if (intr_other == kIntrPrefetchAbort) {
      cpu.scb_.record_instruction_bus_fault();
      cpu.diagnostics_.report(Diagnostics::Kind::BusFault, "instruction fetch from " + hex(at));
      take_fault(exc::BusFault, at);
    } else {
      cpu.diagnostics_.report(Diagnostics::Kind::Warning, "core exception " + std::to_string(intr_other) + " at PC " + hex(at));
      cpu.scb_.record_usage_fault(Scb::kUndefinstr);
      take_fault(exc::UsageFault, at);
    }
    return;
  }
  if (mem_fault) {
    const std::uint32_t at = reg(UC_ARM_REG_PC);
    const bool fetch = mem_fault_type == UC_MEM_FETCH_UNMAPPED || mem_fault_type == UC_MEM_FETCH_PROT;
    if (fetch) {
      cpu.scb_.record_instruction_bus_fault();
      cpu.diagnostics_.report(Diagnostics::Kind::BusFault, "instruction fetch from " + hex(mem_fault_address));
      take_fault(exc::BusFault, mem_fault_address);
    } else {
      const bool write = mem_fault_type == UC_MEM_WRITE_UNMAPPED || mem_fault_type == UC_MEM_WRITE_PROT;
      cpu.scb_.record_bus_fault(mem_fault_address, true);
      cpu.diagnostics_.report(Diagnostics::Kind::BusFault, std::string(write ? "write to " : "read of ") +
                                                                hex(mem_fault_address) + " at PC " + hex(at));
      take_fault(exc::BusFault, at);
    }
    return;
  }
  if (err == UC_ERR_INSN_INVALID) {
    const std::uint32_t at = reg(UC_ARM_REG_PC);
    cpu.scb_.record_usage_fault(Scb::kUndefinstr);
    cpu.diagnostics_.report(Diagnostics::Kind::Warning, "undefined instruction at PC " + hex(at));
    take_fault(exc::UsageFault, at);
    return;
  }
  if (err != UC_ERR_OK) {
    lockup(std::string("emulator error: ") + uc_strerror(err));
    return;
  }
  if (sleep) {
    // Past the wfi/wfe; asleep until the next event unless an exception can
    // be taken right away.
    const std::uint32_t at = reg(UC_ARM_REG_PC);
    set_reg(UC_ARM_REG_PC, at + 2);
    cpu.instructions_ += 1;
    cpu.cycles_ += kCyclesPerInstruction;
    if (cpu.nvic_.exception_to_take(cpu.nvic_.execution_priority(masks())) == 0 && stop_cycles != ~std::uint64_t{0}) {
      cpu.cycles_ = std::max(cpu.cycles_, stop_cycles);
    }
    return;
  }
  if (idle && idle_cycles > 0 && stop_cycles > cpu.cycles_) {
    // Skip the whole iterations that end before the slice does; the rest of
    // the way runs normally, so the slice ends exactly where it would have.
    const std::uint64_t k = (stop_cycles - 1 - cpu.cycles_) / idle_cycles;
    cpu.cycles_ += k * idle_cycles;
    cpu.instructions_ += k * idle_instructions;
    cpu.fast_forwarded_ += k * idle_instructions;
  }
}

CortexM3::CortexM3(Scheduler& scheduler, Bus& bus, Diagnostics& diagnostics, const ClockTree& clocks, CpuOptions options)
    : scheduler_(scheduler),
      bus_(bus),
      diagnostics_(diagnostics),
      clocks_(clocks),
      options_(options),
      nvic_registers_(nvic_, diagnostics),
      scb_(nvic_, diagnostics),
      systick_(scheduler, clocks, nvic_, diagnostics),
      engine_(std::make_unique<Engine>(*this)) {
  bus_.map(SysTick::kBase, 0x10, systick_);
  bus_.map(NvicRegisters::kBase, 0x400, nvic_registers_);
  bus_.map(Scb::kBase, 0x100, scb_);
  bus_.mark_unmodelled(kPpbBase, kPpbSize, "private peripheral bus");
  bus_.attach_memory(kRamBase, kRamSize, engine_->ram.data());
  scb_.on_reset_request([this] {
    engine_->reset_requested = true;
    engine_->request_boundary();
  });
  clocks_.on_change([this] {
    Engine& e = *engine_;
    e.rebase();
    e.period = std::max<SimDuration>(1, clocks_.hclk_period());
    e.request_boundary();
  });
}

CortexM3::~CortexM3() = default;

void CortexM3::on_system_reset(std::function<void()> callback) { engine_->system_reset_callback = std::move(callback); }

void CortexM3::load(const ElfImage& image) {
  Engine& e = *engine_;
  std::fill(e.flash.begin(), e.flash.end(), 0);
  std::fill(e.ram.begin(), e.ram.end(), 0);
  for (const ElfSegment& seg : image.segments()) {
    if (seg.bytes.empty() && seg.mem_size == 0) continue;
    const std::uint32_t length = std::max<std::uint32_t>(seg.mem_size, static_cast<std::uint32_t>(seg.bytes.size()));
    // Loaded by load address: .data lands in flash and the start-up code
    // copies it; a segment loaded into RAM itself is placed there.
    std::uint8_t* dst = e.host(seg.paddr, length);
    if (!dst && seg.bytes.empty()) continue;  // .bss-like: RAM starts zeroed
    dst = e.host(seg.paddr, seg.bytes.size());
    if (!dst) {
      throw ImageError(image.name() + ": segment at " + hex(seg.paddr) + " (" + std::to_string(seg.bytes.size()) +
                       " bytes) lies outside flash and RAM");
    }
    if (!seg.bytes.empty()) std::memcpy(dst, seg.bytes.data(), seg.bytes.size());
  }
  uc_ctl_remove_cache(e.uc, kFlashBase, kFlashBase + kFlashSize);
  uc_ctl_remove_cache(e.uc, 0, kFlashSize);
  e.image = std::make_unique<ElfImage>(image);
  reset();
}

void CortexM3::reset() { engine_->reset_core(); }

void CortexM3::run_until(SimTime t) {
  Engine& e = *engine_;
  if (scheduler_.now() > e.now()) {
    // Time moved on outside the core (nothing ran): catch up.
    e.time_base = scheduler_.now();
    e.cycles_base = cycles_;
  }
  for (;;) {
    e.sync_events();
    if (e.reset_requested) e.system_reset();
    if (e.halted) {
      scheduler_.run_until(std::max(t, e.now()));
      e.time_base = scheduler_.now();
      e.cycles_base = cycles_;
      return;
    }
    e.take_pending_exceptions();
    if (e.now() >= t || e.halted) {
      if (e.halted) continue;
      break;
    }
    e.stop_cycles = e.cycles_reaching(std::min(t, scheduler_.next_due()));
    e.run_slice();
  }
  e.sync_events();
}

std::uint32_t CortexM3::reg(Reg r) const {
  std::uint32_t v = engine_->reg(uc_reg_id(r));
  // Unicorn leaves out the Thumb bit and knows nothing of the exception
  // number; both are ours.
  if (r == Reg::Xpsr) v = (v & ~0x1FFu) | kXpsrThumb | (static_cast<std::uint32_t>(nvic_.current()) & 0x1FF);
  return v;
}

void CortexM3::set_reg(Reg r, std::uint32_t value) {
  engine_->set_reg(uc_reg_id(r), r == Reg::Pc ? value & ~1u : value);
  ++engine_->epoch;
}

std::uint32_t CortexM3::read32(std::uint32_t address) const { return engine_->load32(address).value_or(0); }

void CortexM3::write32(std::uint32_t address, std::uint32_t value) {
  std::vector<std::uint8_t> bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  write_memory(address, bytes);
}

std::vector<std::uint8_t> CortexM3::read_memory(std::uint32_t address, std::size_t length) const {
  const std::uint8_t* p = engine_->host(address, length);
  if (!p) throw std::out_of_range("read_memory outside flash and RAM: " + hex(address));
  return std::vector<std::uint8_t>(p, p + length);
}

void CortexM3::write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
  std::uint8_t* p = engine_->host(address, bytes.size());
  if (!p) throw std::out_of_range("write_memory outside flash and RAM: " + hex(address));
  std::memcpy(p, bytes.data(), bytes.size());
  if (address < kRamBase) {
    uc_ctl_remove_cache(engine_->uc, address, address + bytes.size());
    const std::uint32_t other = address >= kFlashBase ? address - kFlashBase : address + kFlashBase;
    uc_ctl_remove_cache(engine_->uc, other, other + bytes.size());
  }
  ++engine_->epoch;
}

}  // namespace vboard
