// What Unicorn 2.0.1 does, found by experiment (each has a test in
// tests/vboard_core/cpu_test.cpp):
// - The CPU model must be chosen right after uc_open: once memory is mapped,
//   uc_ctl_set_cpu_model fails with UC_ERR_ARG. Plain THUMB mode without a
//   model is an A-profile core: msr PRIMASK is an invalid instruction.
//   THUMB | MCLASS ignores the model in this version and is always a
//   Cortex-M33 (ARMv8-M: TT and the stack-limit registers exist, for one).
//   So the engine is THUMB mode with the Cortex-M3 model, which is M-profile
//   ARMv7-M: msr/mrs PRIMASK, BASEPRI, FAULTMASK and cps work, TT is
//   undefined. BASEPRI keeps all eight bits (the client masks it).
// - Unicorn stays in thread mode as far as it knows; exceptions are the
//   client's. A branch to an EXC_RETURN value (bx lr, pop {pc}) raises
//   interrupt number 3 (prefetch abort) in the interrupt hook with PC =
//   EXC_RETURN & ~1 (the M33 raises number 8, exception exit).
// - svc raises interrupt number 2 with PC already past the instruction.
//   Coprocessor instructions raise number 17 (no coprocessor).
// - A branch to an even address (bx, blx, pop {pc}) ends with
//   UC_ERR_INSN_INVALID at the target with the Thumb bit of xPSR clear.
// - Unaligned ldm/stm/ldrd/strd and divides by zero run without a fault
//   (Unicorn's CCR is its own, out of reach): the client checks them.
//   udf and other undefined encodings call UC_HOOK_INSN_INVALID with PC on the
//   instruction. Unmapped and protected accesses call the unmapped hook.
// - Without a per-instruction code hook, PC inside memory, MMIO and fault
//   hooks is the start of the translated block, not the instruction. With a
//   code hook it is exact.
// - uc_emu_stop from a code hook stops before that instruction runs; from a
//   block hook, before the block runs. From a memory hook the rest of the
//   block still runs.
// - Instructions skipped by an IT block's condition get no code hook call.
// - The memory write hook is called before the store, with the new value.
//
// Speed measured on the development machine (one core, a 6-instruction loop
// with a load and a store, 60 M instructions): no hook but a count limit in
// one slice 41.8 M instr/s; block hook 38.2 M/s; code hook on every
// instruction 33.5 M/s; the count limit over 600 000-instruction slices
// 25.2 M/s; block hook plus RAM write hook 34.1 M/s. The code hook costs ~12%
// over a block hook and gives exact PC, exact instruction counts, exact slice
// ends and exact access times, so slicing uses it.
#include "cpu/unicorn_core.h"

#include <unicorn/unicorn.h>

#include <cstring>
#include <stdexcept>

namespace vboard {

namespace {

using namespace memory_map;

// Unicorn's exception numbers, as seen by the interrupt hook.
constexpr std::uint32_t kIntrSvc = 2;
constexpr std::uint32_t kIntrPrefetchAbort = 3;
constexpr std::uint32_t kIntrBkpt = 7;
constexpr std::uint32_t kIntrExceptionExit = 8;
constexpr std::uint32_t kIntrNoCoprocessor = 17;
constexpr std::uint32_t kExcReturnFirst = 0xFFFFFFE0;

constexpr int kRegIds[kRegCount] = {
    UC_ARM_REG_R0,      UC_ARM_REG_R1,       UC_ARM_REG_R2,      UC_ARM_REG_R3,   UC_ARM_REG_R4,
    UC_ARM_REG_R5,      UC_ARM_REG_R6,       UC_ARM_REG_R7,      UC_ARM_REG_R8,   UC_ARM_REG_R9,
    UC_ARM_REG_R10,     UC_ARM_REG_R11,      UC_ARM_REG_R12,     UC_ARM_REG_SP,   UC_ARM_REG_LR,
    UC_ARM_REG_PC,      UC_ARM_REG_XPSR,     UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI,
    UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL, UC_ARM_REG_MSP,    UC_ARM_REG_PSP};

// The registers an idle loop must leave unchanged, in IdleDetector's order.
constexpr Reg kLoopRegs[IdleDetector::kRegisterCount] = {
    Reg::R0, Reg::R1, Reg::R2,  Reg::R3,  Reg::R4,  Reg::R5, Reg::R6, Reg::R7,
    Reg::R8, Reg::R9, Reg::R10, Reg::R11, Reg::R12, Reg::Sp, Reg::Lr, Reg::Xpsr};

// PRIMASK, FAULTMASK, BASEPRI: their slot in the mask cache, else -1.
int mask_slot(Reg r) {
  switch (r) {
    case Reg::Primask:
      return 0;
    case Reg::Faultmask:
      return 1;
    case Reg::Basepri:
      return 2;
    default:
      return -1;
  }
}

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
}

}  // namespace

struct UnicornHooks {
  static UnicornCore& core(void* user) { return *static_cast<UnicornCore*>(user); }

  static void code(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
    core(user).client_.on_instruction(static_cast<std::uint32_t>(address));
  }

  static void interrupt(uc_engine*, std::uint32_t intno, void* user) {
    UnicornCore& c = core(user);
    const std::uint32_t pc = c.reg(Reg::Pc);
    Stop& s = c.stop_;
    if (s.reason == StopReason::None) {
      if ((intno == kIntrPrefetchAbort || intno == kIntrExceptionExit) && pc >= kExcReturnFirst) {
        s.reason = StopReason::ExceptionReturn;
        s.value = pc | 1u;
      } else if (intno == kIntrSvc) {
        s.reason = StopReason::SupervisorCall;
      } else if (intno == kIntrPrefetchAbort) {
        s.reason = StopReason::MemoryFault;
        s.access = MemoryAccess::Fetch;
        s.address = pc;
      } else if (intno == kIntrNoCoprocessor) {
        s.reason = StopReason::NoCoprocessor;
      } else if (intno == kIntrBkpt) {
        s.reason = StopReason::Breakpoint;
      } else {
        s.reason = StopReason::CoreException;
        s.value = intno;
      }
    }
    uc_emu_stop(c.uc_);
  }

  static bool invalid(uc_engine*, void*) { return false; }

  static bool unmapped(uc_engine*, uc_mem_type type, std::uint64_t address, int, std::int64_t, void* user) {
    Stop& s = core(user).stop_;
    if (s.reason == StopReason::None) {
      s.reason = StopReason::MemoryFault;
      s.address = static_cast<std::uint32_t>(address);
      const bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
      const bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
      s.access = fetch ? MemoryAccess::Fetch : write ? MemoryAccess::Write : MemoryAccess::Read;
    }
    return false;
  }

  static void ram_write(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t value, void* user) {
    core(user).client_.on_ram_write(static_cast<std::uint32_t>(address), static_cast<unsigned>(size),
                                    static_cast<std::uint64_t>(value));
  }

  static void ram_read(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t, void* user) {
    core(user).client_.on_ram_read(static_cast<std::uint32_t>(address), static_cast<unsigned>(size));
  }

  template <std::uint32_t Base>
  static std::uint64_t mmio_read(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
    return core(user).client_.on_bus_read(Base + static_cast<std::uint32_t>(offset), size);
  }

  template <std::uint32_t Base>
  static void mmio_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
    core(user).client_.on_bus_write(Base + static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value), size);
  }
};

UnicornCore::UnicornCore(Client& client) : client_(client), flash_(kFlashSize), ram_(kRamSize) {
  check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "open");
  // Must come before any mapping (see above).
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3), "select Cortex-M3");
  check(uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()), "map flash");
  check(uc_mem_map_ptr(uc_, 0, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()), "map boot alias");
  check(uc_mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_ALL, ram_.data()), "map RAM");
  check(uc_mmio_map(uc_, kSramAliasBase, kSramAliasSize, UnicornHooks::mmio_read<kSramAliasBase>, this,
                    UnicornHooks::mmio_write<kSramAliasBase>, this),
        "map SRAM bit-band alias");
  check(uc_mmio_map(uc_, kPeriphBase, kPeriphSize, UnicornHooks::mmio_read<kPeriphBase>, this,
                    UnicornHooks::mmio_write<kPeriphBase>, this),
        "map peripherals");
  check(uc_mmio_map(uc_, kPpbBase, kPpbSize, UnicornHooks::mmio_read<kPpbBase>, this,
                    UnicornHooks::mmio_write<kPpbBase>, this),
        "map private peripheral bus");
  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(UnicornHooks::code), this, 1, 0), "code hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(UnicornHooks::interrupt), this, 1, 0),
        "interrupt hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(UnicornHooks::invalid), this, 1, 0),
        "invalid hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(UnicornHooks::unmapped),
                    this, 1, 0),
        "unmapped hook");
}

UnicornCore::~UnicornCore() {
  if (uc_) uc_close(uc_);
}

Stop UnicornCore::run(std::uint32_t pc) {
  stop_ = Stop{};
  const uc_err err = uc_emu_start(uc_, pc | 1u, 0xFFFFFFFFu, 0, 0);
  if (stop_.reason == StopReason::None) {
    if (err == UC_ERR_INSN_INVALID) {
      const bool thumb = reg(Reg::Xpsr) & (1u << 24);
      stop_.reason = thumb ? StopReason::UndefinedInstruction : StopReason::InvalidState;
    } else if (err != UC_ERR_OK) {
      stop_.reason = StopReason::EmulatorError;
      stop_.error = uc_strerror(err);
    } else {
      stop_.reason = StopReason::Requested;
    }
  }
  return stop_;
}

void UnicornCore::stop(StopReason reason) {
  if (stop_.reason == StopReason::None) stop_.reason = reason;
  uc_emu_stop(uc_);
}

std::uint32_t UnicornCore::reg(Reg r) const {
  const int slot = mask_slot(r);
  if (slot >= 0 && (masks_known_ & (1u << slot))) return masks_[slot];
  std::uint32_t v = 0;
  uc_reg_read(uc_, kRegIds[static_cast<int>(r)], &v);
  if (slot >= 0 && !masks_live_) {
    masks_[slot] = v;
    masks_known_ |= 1u << slot;
  }
  return v;
}

void UnicornCore::set_reg(Reg r, std::uint32_t value) {
  if (const int slot = mask_slot(r); slot >= 0) masks_known_ &= ~(1u << slot);
  uc_reg_write(uc_, kRegIds[static_cast<int>(r)], &value);
}

void UnicornCore::read_regs(const Reg* regs, std::uint32_t* values, int count) const {
  constexpr int kMost = kRegCount;
  int ids[kMost];
  void* ptrs[kMost];
  if (count > kMost) count = kMost;
  for (int i = 0; i < count; ++i) {
    if (mask_slot(regs[i]) >= 0) {  // through the cache
      CoreAccess::read_regs(regs, values, count);
      return;
    }
    ids[i] = kRegIds[static_cast<int>(regs[i])];
    ptrs[i] = &values[i];
  }
  uc_reg_read_batch(uc_, ids, ptrs, count);
}

void UnicornCore::write_regs(const Reg* regs, const std::uint32_t* values, int count) {
  constexpr int kMost = kRegCount;
  int ids[kMost];
  void* ptrs[kMost];
  if (count > kMost) count = kMost;
  for (int i = 0; i < count; ++i) {
    if (const int slot = mask_slot(regs[i]); slot >= 0) masks_known_ &= ~(1u << slot);
    ids[i] = kRegIds[static_cast<int>(regs[i])];
    ptrs[i] = const_cast<std::uint32_t*>(&values[i]);
  }
  uc_reg_write_batch(uc_, ids, ptrs, count);
}

IdleDetector::Registers UnicornCore::loop_registers() const {
  IdleDetector::Registers values{};
  read_regs(kLoopRegs, values.data(), IdleDetector::kRegisterCount);
  return values;
}

const std::uint8_t* UnicornCore::host(std::uint32_t address, std::size_t length) const {
  auto in = [&](std::uint32_t base, std::size_t size) { return address >= base && address - base + length <= size; };
  if (in(kFlashBase, kFlashSize)) return flash_.data() + (address - kFlashBase);
  if (in(0, kFlashSize)) return flash_.data() + address;
  if (in(kRamBase, kRamSize)) return ram_.data() + (address - kRamBase);
  return nullptr;
}

std::uint8_t* UnicornCore::host(std::uint32_t address, std::size_t length) {
  return const_cast<std::uint8_t*>(static_cast<const UnicornCore*>(this)->host(address, length));
}

std::optional<std::uint32_t> UnicornCore::load32(std::uint32_t address) const {
  const std::uint8_t* p = host(address, 4);
  if (!p) return std::nullopt;
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

bool UnicornCore::store32(std::uint32_t address, std::uint32_t value) {
  if (address < kRamBase || address - kRamBase + 4 > kRamSize) return false;
  std::memcpy(ram_.data() + (address - kRamBase), &value, 4);
  return true;
}

bool UnicornCore::load_words(std::uint32_t address, std::uint32_t* words, int count) const {
  const std::uint8_t* p = host(address, 4 * static_cast<std::size_t>(count));
  if (!p) return CoreAccess::load_words(address, words, count);  // straddling flash and RAM: word by word
  std::memcpy(words, p, 4 * static_cast<std::size_t>(count));
  return true;
}

bool UnicornCore::store_words(std::uint32_t address, const std::uint32_t* words, int count) {
  const std::size_t length = 4 * static_cast<std::size_t>(count);
  if (address < kRamBase || address - kRamBase + length > kRamSize) {
    return CoreAccess::store_words(address, words, count);  // partly outside RAM: what fits, then false
  }
  std::memcpy(ram_.data() + (address - kRamBase), words, length);
  return true;
}

std::uint16_t UnicornCore::fetch16(std::uint32_t address) const {
  const std::uint8_t* p = host(address, 2);
  return p ? static_cast<std::uint16_t>(p[0] | (p[1] << 8)) : 0;
}

std::uint32_t UnicornCore::fetch32_elsewhere(std::uint32_t address) const {
  if (const std::uint8_t* p = host(address, 4)) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  return fetch16(address);
}

void UnicornCore::clear_memory() {
  std::fill(flash_.begin(), flash_.end(), 0);
  std::fill(ram_.begin(), ram_.end(), 0);
  code_changed(kFlashBase, kFlashSize);
}

void UnicornCore::watch_ram_reads(bool on) {
  set_ram_hook(ram_read_hook_, on, UC_HOOK_MEM_READ, reinterpret_cast<void*>(UnicornHooks::ram_read), "RAM read hook");
}

void UnicornCore::watch_ram_writes(bool on) {
  set_ram_hook(ram_write_hook_, on, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(UnicornHooks::ram_write),
               "RAM write hook");
}

// Adds or removes a memory hook over RAM kept in `hook`.
void UnicornCore::set_ram_hook(std::optional<std::size_t>& hook, bool on, int type, void* callback, const char* what) {
  if (on == hook.has_value()) return;
  if (on) {
    uc_hook h;
    check(uc_hook_add(uc_, &h, type, callback, this, kRamBase, kRamBase + kRamSize - 1), what);
    hook = h;
  } else {
    uc_hook_del(uc_, *hook);
    hook.reset();
  }
  // Code translated before may carry the old set of hooks.
  code_changed(kFlashBase, kFlashSize);
  uc_ctl_remove_cache(uc_, kRamBase, kRamBase + kRamSize);
}

void UnicornCore::code_changed(std::uint32_t address, std::size_t length) {
  if (address >= kRamBase) return;  // Unicorn watches stores to RAM itself
  const std::uint32_t offset = address >= kFlashBase ? address - kFlashBase : address;
  uc_ctl_remove_cache(uc_, kFlashBase + offset, kFlashBase + offset + length);
  uc_ctl_remove_cache(uc_, offset, offset + length);
}

}  // namespace vboard
