// What Unicorn 2.0.1 does, as this wrapper relies on it:
// - The Cortex-M3 model is chosen right after uc_open in THUMB mode (THUMB |
//   MCLASS is always an ARMv8-M core in this version).
// - It stays in thread mode as far as it knows. A branch to an EXC_RETURN
//   value raises exception number 3 with PC = the value without bit 0; svc
//   raises 2 with PC past it, bkpt 7; undefined encodings call the invalid
//   instruction hook with PC on the instruction.
// - IT state lives in xPSR; writing XPSR through the API sets NZCVQ, IT, T
//   and the exception number (handler mode, with the main stack).
// - The memory write hook is called before the store, with the new value.
#include "unicorn_reference.h"

#include <unicorn/unicorn.h>

#include <array>
#include <cstring>
#include <utility>
#include <stdexcept>

#include "cpu/exception_model.h"
#include "cpu/memory_map.h"
#include "cpu/thumb.h"

namespace vboard::reference {

namespace {

using namespace memory_map;

// Runs one Thumb instruction at a time in a Unicorn engine and turns its callbacks into a
// RefResult. The constructor maps memory and installs the hooks, all sharing one Engine as user
// data. step() points that Engine at the caller's read function and a fresh result, loads the
// registers, runs one instruction and reads the registers back, while the hooks fill in loads,
// stores and the ending. The first ending reported wins, kept by the `stopped` flag. After bytes
// change through flash() or ram(), code_changed() has to come before the next step, or an old
// translation may run.
constexpr std::uint32_t kIntrSvc = 2;
constexpr std::uint32_t kIntrPrefetchAbort = 3;
constexpr std::uint32_t kIntrBkpt = 7;

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
}

}  // namespace

struct UnicornReference::Engine {
  uc_engine* uc = nullptr;
  std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(kFlashSize);
  std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(kRamSize);
  const BusRead* read = nullptr;
  RefResult* result = nullptr;
  bool stopped = false;  // an exception or fault ended the instruction
  std::uint64_t until = 0xFFFFFFFFu;  // the stop address the translated code holds

  template <std::uint32_t kBase>
  static std::uint64_t mmio_read(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
    auto& e = *static_cast<Engine*>(user);
    const std::uint32_t address = kBase + static_cast<std::uint32_t>(offset);
    const std::uint32_t value = (*e.read)(address, size);
    if (!e.stopped) e.result->loads.push_back({address, size, value});
    return value;
  }
  template <std::uint32_t kBase>
  static void mmio_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
    auto& e = *static_cast<Engine*>(user);
    if (!e.stopped)
      e.result->stores.push_back({kBase + static_cast<std::uint32_t>(offset), size, static_cast<std::uint32_t>(value)});
  }
  static void ram_write(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t value, void* user) {
    auto& e = *static_cast<Engine*>(user);
    const std::uint32_t mask = size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
    if (!e.stopped)
      e.result->stores.push_back(
          {static_cast<std::uint32_t>(address), static_cast<unsigned>(size), static_cast<std::uint32_t>(value) & mask});
  }
  static void memory_read(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t, void* user) {
    auto& e = *static_cast<Engine*>(user);
    if (e.stopped) return;
    const std::uint32_t a = static_cast<std::uint32_t>(address);
    const std::uint8_t* p = a >= kRamBase ? e.ram.data() + (a - kRamBase)
                            : a >= kFlashBase ? e.flash.data() + (a - kFlashBase) : e.flash.data() + a;
    std::uint32_t value = 0;
    std::memcpy(&value, p, static_cast<std::size_t>(size) < 4 ? static_cast<std::size_t>(size) : 4);
    e.result->memory_loads.push_back({a, static_cast<unsigned>(size), value});
  }
  static void interrupt(uc_engine* uc, std::uint32_t intno, void* user) {
    auto& e = *static_cast<Engine*>(user);
    if (!e.stopped) {
      e.stopped = true;
      e.result->end = intno == kIntrSvc             ? RefEnd::Svc
                      : intno == kIntrBkpt          ? RefEnd::Bkpt
                      : intno == kIntrPrefetchAbort ? RefEnd::BranchToExcReturn
                                                    : RefEnd::Other;
      e.result->interrupt = intno;
    }
    uc_emu_stop(uc);
  }
  static bool invalid(uc_engine* uc, void* user) {
    auto& e = *static_cast<Engine*>(user);
    if (!e.stopped) {
      e.stopped = true;
      e.result->end = RefEnd::Undefined;
    }
    uc_emu_stop(uc);
    return false;
  }
  static bool unmapped(uc_engine* uc, uc_mem_type type, std::uint64_t address, int, std::int64_t, void* user) {
    auto& e = *static_cast<Engine*>(user);
    if (!e.stopped) {
      e.stopped = true;
      const bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
      e.result->end = fetch ? RefEnd::FetchFault : RefEnd::Unmapped;
      e.result->fault_address = static_cast<std::uint32_t>(address);
    }
    uc_emu_stop(uc);
    return false;
  }
};

UnicornReference::UnicornReference() : e_(std::make_unique<Engine>()) {
  Engine& e = *e_;
  check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &e.uc), "open");
  check(uc_ctl_set_cpu_model(e.uc, UC_CPU_ARM_CORTEX_M3), "select Cortex-M3");
  check(uc_mem_map_ptr(e.uc, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, e.flash.data()), "map flash");
  check(uc_mem_map_ptr(e.uc, 0, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, e.flash.data()), "map boot alias");
  check(uc_mem_map_ptr(e.uc, kRamBase, kRamSize, UC_PROT_ALL, e.ram.data()), "map RAM");
  check(uc_mmio_map(e.uc, kSramAliasBase, kSramAliasSize, Engine::mmio_read<kSramAliasBase>, &e,
                    Engine::mmio_write<kSramAliasBase>, &e),
        "map SRAM bit-band");
  check(uc_mmio_map(e.uc, kPeriphBase, kPeriphSize, Engine::mmio_read<kPeriphBase>, &e, Engine::mmio_write<kPeriphBase>,
                    &e),
        "map peripherals");
  check(uc_mmio_map(e.uc, kPpbBase, kPpbSize, Engine::mmio_read<kPpbBase>, &e, Engine::mmio_write<kPpbBase>, &e),
        "map private peripheral bus");
  uc_hook h;
  check(uc_hook_add(e.uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(Engine::interrupt), &e, 1, 0), "interrupt hook");
  check(uc_hook_add(e.uc, &h, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(Engine::invalid), &e, 1, 0),
        "invalid hook");
  check(uc_hook_add(e.uc, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(Engine::unmapped), &e, 1,
                    0),
        "unmapped hook");
  check(uc_hook_add(e.uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(Engine::ram_write), &e, kRamBase,
                    kRamBase + kRamSize - 1),
        "RAM write hook");
  for (const auto& [from, to] : {std::pair{kRamBase, kRamBase + kRamSize - 1}, std::pair{kFlashBase, kFlashBase + kFlashSize - 1},
                                 std::pair{0u, kFlashSize - 1}})
    check(uc_hook_add(e.uc, &h, UC_HOOK_MEM_READ, reinterpret_cast<void*>(Engine::memory_read), &e, from, to),
          "memory read hook");
}

UnicornReference::~UnicornReference() {
  // Closed in the body, while the mapped buffers still exist; e_ is released only afterwards.
  if (e_->uc) uc_close(e_->uc);
}

std::uint8_t* UnicornReference::flash() { return e_->flash.data(); }
std::uint8_t* UnicornReference::ram() { return e_->ram.data(); }

void UnicornReference::code_changed() {
  // Flash is run from two addresses, each with translations of its own, so both ranges are dropped
  // as well as RAM.
  uc_ctl_remove_cache(e_->uc, kFlashBase, kFlashBase + kFlashSize);
  uc_ctl_remove_cache(e_->uc, 0, kFlashSize);
  uc_ctl_remove_cache(e_->uc, kRamBase, kRamBase + kRamSize);
}

void UnicornReference::flush_translations() { check(uc_ctl(e_->uc, UC_CTL_WRITE(UC_CTL_TB_FLUSH, 0)), "flush"); }

namespace {

// Indexed like ThumbState::r: 13 is SP, 14 LR and 15 PC.
constexpr std::array<int, 16> kCoreRegs = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                           UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                           UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                           UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};

void write_state(uc_engine* uc, const ThumbState& s) {
  // CONTROL in thread mode (handler mode ignores a write of SPSEL), both
  // stack pointers, then xPSR with the exception number (the mode; SP is
  // then the one the mode and SPSEL select), then the registers.
  std::uint32_t v = 0;
  uc_reg_write(uc, UC_ARM_REG_IPSR, &v);
  v = s.control;
  uc_reg_write(uc, UC_ARM_REG_CONTROL, &v);
  v = s.msp;
  uc_reg_write(uc, UC_ARM_REG_MSP, &v);
  v = s.psp;
  uc_reg_write(uc, UC_ARM_REG_PSP, &v);
  v = s.xpsr;
  uc_reg_write(uc, UC_ARM_REG_XPSR, &v);
  for (int i = 0; i < 16; ++i) {
    v = s.r[i];
    uc_reg_write(uc, kCoreRegs[i], &v);
  }
  v = s.primask;
  uc_reg_write(uc, UC_ARM_REG_PRIMASK, &v);
  v = s.basepri;
  uc_reg_write(uc, UC_ARM_REG_BASEPRI, &v);
  v = s.faultmask;
  uc_reg_write(uc, UC_ARM_REG_FAULTMASK, &v);
}

ThumbState read_state(uc_engine* uc) {
  ThumbState s;
  for (int i = 0; i < 16; ++i) uc_reg_read(uc, kCoreRegs[i], &s.r[i]);
  uc_reg_read(uc, UC_ARM_REG_XPSR, &s.xpsr);
  uc_reg_read(uc, UC_ARM_REG_PRIMASK, &s.primask);
  uc_reg_read(uc, UC_ARM_REG_BASEPRI, &s.basepri);
  uc_reg_read(uc, UC_ARM_REG_FAULTMASK, &s.faultmask);
  uc_reg_read(uc, UC_ARM_REG_CONTROL, &s.control);
  uc_reg_read(uc, UC_ARM_REG_MSP, &s.msp);
  uc_reg_read(uc, UC_ARM_REG_PSP, &s.psp);
  return s;
}

}  // namespace

RefResult UnicornReference::step(const ThumbState& before, const BusRead& read) {
  Engine& e = *e_;
  RefResult result;
  e.read = &read;
  e.result = &result;
  e.stopped = false;
  write_state(e.uc, before);
  // Unicorn counts the rest of an IT block as one instruction (with the
  // instruction after it when the last is skipped); stopping at the
  // instruction's own end as well runs an IT and each instruction in its
  // block one at a time.
  std::uint64_t until = 0xFFFFFFFFu;
  std::uint16_t h1 = 0;
  const bool in_it_block = (before.xpsr & xpsr::kIt) != 0;
  if (uc_mem_read(e.uc, before.r[15], &h1, 2) == UC_ERR_OK && (in_it_block || thumb::is_it(h1)))
    until = before.r[15] + thumb::length(h1);
  // The stop is part of the translated code: the code around the old stop
  // and the new one is translated again.
  if (until != e.until)
    for (const std::uint64_t at : {e.until, until})
      if (at != 0xFFFFFFFFu) uc_ctl_remove_cache(e.uc, at - 4, at + 4);
  e.until = until;
  const uc_err err = uc_emu_start(e.uc, before.r[15] | 1u, until, 0, 1);
  if (err != UC_ERR_OK && !e.stopped) {
    result.end = err == UC_ERR_INSN_INVALID ? RefEnd::Undefined : RefEnd::Unmapped;
    if (err != UC_ERR_INSN_INVALID && err != UC_ERR_READ_UNMAPPED && err != UC_ERR_WRITE_UNMAPPED &&
        err != UC_ERR_FETCH_UNMAPPED && err != UC_ERR_WRITE_PROT && err != UC_ERR_READ_PROT &&
        err != UC_ERR_FETCH_PROT) {
      result.end = RefEnd::Other;
      result.interrupt = 1000 + static_cast<std::uint32_t>(err);
    }
  }
  result.after = read_state(e.uc);
  e.read = nullptr;
  e.result = nullptr;
  return result;
}

}  // namespace vboard::reference
