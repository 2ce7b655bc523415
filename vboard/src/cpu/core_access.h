// What the exception model needs of a core: its registers and memory.
#pragma once

#include <cstdint>
#include <optional>

#include "cpu/registers.h"

namespace vboard {

namespace xpsr {
inline constexpr std::uint32_t kThumb = 1u << 24;
inline constexpr std::uint32_t kFlags = 0xF8000000;  // N Z C V Q
inline constexpr std::uint32_t kStackPadded = 1u << 9;
inline constexpr std::uint32_t kIt = 0x0600FC00;  // IT[1:0] in 26-25, IT[7:2] in 15-10
inline constexpr std::uint32_t kExceptionNumber = 0x1FF;
}  // namespace xpsr

class CoreAccess {
 public:
  // reg(Reg::Xpsr) may hold the flags alone.
  virtual std::uint32_t reg(Reg r) const = 0;
  virtual void set_reg(Reg r, std::uint32_t value) = 0;
  // Several at once, in order (a core may do that cheaper than one by one).
  virtual void read_regs(const Reg* regs, std::uint32_t* values, int count) const {
    for (int i = 0; i < count; ++i) values[i] = reg(regs[i]);
  }
  virtual void write_regs(const Reg* regs, const std::uint32_t* values, int count) {
    for (int i = 0; i < count; ++i) set_reg(regs[i], values[i]);
  }
  // PRIMASK, FAULTMASK and BASEPRI, as reg() gives them.
  virtual void read_masks(std::uint32_t& primask, std::uint32_t& faultmask, std::uint32_t& basepri) const {
    primask = reg(Reg::Primask);
    faultmask = reg(Reg::Faultmask);
    basepri = reg(Reg::Basepri);
  }
  // What exception entry stacks, in frame order: r0-r3, r12, LR, xPSR;
  // then SP (the stack in use).
  virtual void read_frame(std::uint32_t* words) const {
    static constexpr Reg kRead[8] = {Reg::R0, Reg::R1, Reg::R2, Reg::R3, Reg::R12, Reg::Lr, Reg::Xpsr, Reg::Sp};
    read_regs(kRead, words, 8);
  }
  // Exception entry once the frame is stacked: SP (the stack in use) to
  // `frame`, then handler mode for `exception` (the main stack, CONTROL.SPSEL
  // clear; the flags kept, Thumb state, outside any IT block), LR and PC.
  virtual void enter_handler(std::uint32_t frame, int exception, std::uint32_t lr, std::uint32_t pc) {
    set_reg(Reg::Sp, frame);
    static constexpr Reg kWritten[3] = {Reg::Xpsr, Reg::Lr, Reg::Pc};
    const std::uint32_t values[3] = {(reg(Reg::Xpsr) & xpsr::kFlags) | xpsr::kThumb | static_cast<std::uint32_t>(exception),
                                     lr, pc};
    write_regs(kWritten, values, 3);
    set_reg(Reg::Control, reg(Reg::Control) & ~2u);
  }
  // Exception return once the frame is read: CONTROL, r0-r3, r12, LR and PC
  // from `regs`, then `xpsr` (the mode returned to) and SP on its stack.
  virtual void leave_handler(std::uint32_t control, const std::uint32_t* regs, std::uint32_t xpsr,
                             std::uint32_t sp) {
    if (control != reg(Reg::Control)) set_reg(Reg::Control, control);
    static constexpr Reg kWritten[9] = {Reg::R0, Reg::R1, Reg::R2, Reg::R3, Reg::R12,
                                        Reg::Lr, Reg::Pc, Reg::Xpsr, Reg::Sp};
    const std::uint32_t values[9] = {regs[0], regs[1], regs[2], regs[3], regs[4], regs[5], regs[6], xpsr, sp};
    write_regs(kWritten, values, 9);
  }
  // Flash and RAM; nullopt elsewhere.
  virtual std::optional<std::uint32_t> load32(std::uint32_t address) const = 0;
  // RAM only; false elsewhere.
  virtual bool store32(std::uint32_t address, std::uint32_t value) = 0;
  // `count` words from `address` on, all or none (false then).
  virtual bool load_words(std::uint32_t address, std::uint32_t* words, int count) const {
    for (int i = 0; i < count; ++i) {
      const auto w = load32(address + 4 * static_cast<std::uint32_t>(i));
      if (!w) return false;
      words[i] = *w;
    }
    return true;
  }
  virtual bool store_words(std::uint32_t address, const std::uint32_t* words, int count) {
    for (int i = 0; i < count; ++i) {
      if (!store32(address + 4 * static_cast<std::uint32_t>(i), words[i])) return false;
    }
    return true;
  }

 protected:
  ~CoreAccess() = default;
};

}  // namespace vboard
