// Test doubles for the core tests: the shared fake clock tree, a register
// block that records its accesses, a clock gate, and a small Thumb assembler
// for hand-encoded machine code.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bus/mmio_device.h"
#include "fake_clock_tree.h"
#include "time/sim_time.h"

namespace vboard::test {

// Word registers as plain storage; every access is logged with its time.
class FakeBlock : public MmioDevice {
 public:
  struct Access {
    bool write;
    std::uint32_t offset;
    std::uint32_t value;
    unsigned size;
    SimTime time;
  };
  // Without a clock, accesses are stamped with time 0.
  explicit FakeBlock(std::string name, std::function<SimTime()> clock = {}) : name_(std::move(name)), clock_(std::move(clock)) {}
  std::string_view name() const override { return name_; }
  std::uint32_t read(std::uint32_t offset, unsigned size) override {
    // An offset not touched before is inserted as 0 and reads as 0. The key is the exact offset
    // and `size` does not narrow the value, so a 2-byte read returns the whole stored word.
    const std::uint32_t v = regs_[offset];
    log.push_back({false, offset, v, size, clock_ ? clock_() : 0});
    return v;
  }
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override {
    // Replaces the stored word whatever the size; `size` only goes into the log.
    regs_[offset] = value;
    log.push_back({true, offset, value, size, clock_ ? clock_() : 0});
  }
  bool read_depends_on_time(std::uint32_t offset) const override { return offset == time_dependent_offset; }

  // Reaches the storage without logging, so tests can preset or check a register. The reference
  // stays valid as other offsets are added, because map nodes do not move.
  std::uint32_t& reg(std::uint32_t offset) { return regs_[offset]; }
  std::vector<Access> log;
  std::uint32_t time_dependent_offset = 0xFFFFFFFF;

 private:
  std::string name_;
  std::function<SimTime()> clock_;
  std::map<std::uint32_t, std::uint32_t> regs_;
};

// Starts closed: a test must set `on` before accesses reach the gated block.
class FakeGate : public ClockGate {
 public:
  bool clock_enabled() const override { return on; }
  bool on = false;
};

// Thumb-2 encoder for the few instructions the tests need. Addresses are
// absolute; labels are plain addresses taken with here().
class Thumb {
 public:
  explicit Thumb(std::uint32_t origin) : origin_(origin) {}
  // Two bytes per halfword: origin 0x100 with three halfwords emitted gives 0x106.
  std::uint32_t here() const { return origin_ + static_cast<std::uint32_t>(2 * code_.size()); }
  std::uint32_t origin() const { return origin_; }
  const std::vector<std::uint16_t>& code() const { return code_; }
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out;
    for (std::uint16_t h : code_) {
      // Low byte first, as Thumb code lies in little-endian memory: 0x4770 becomes 70 47.
      out.push_back(static_cast<std::uint8_t>(h));
      out.push_back(static_cast<std::uint8_t>(h >> 8));
    }
    return out;
  }

  void raw(std::uint16_t h) { code_.push_back(h); }
  // Registers are not masked here or in the other short forms, so rd must be 0 to 7: 8 would spill
  // into the opcode and turn this into a cmp.
  void movs(int rd, std::uint8_t imm) { raw(0x2000 | rd << 8 | imm); }
  void adds(int rd, std::uint8_t imm) { raw(0x3000 | rd << 8 | imm); }
  void subs(int rd, std::uint8_t imm) { raw(0x3800 | rd << 8 | imm); }
  void cmp(int rn, std::uint8_t imm) { raw(0x2800 | rn << 8 | imm); }
  // Takes all 16 registers by moving bit 3 of rd to bit 7: mov(15, 14) gives 0x46F7.
  void mov(int rd, int rm) { raw(0x4600 | (rd & 8) << 4 | rm << 3 | (rd & 7)); }
  // The offset is encoded in words, so it must be a multiple of 4, at most 124.
  void ldr(int rt, int rn, unsigned offset = 0) { raw(0x6800 | (offset / 4) << 6 | rn << 3 | rt); }
  void str(int rt, int rn, unsigned offset = 0) { raw(0x6000 | (offset / 4) << 6 | rn << 3 | rt); }
  void ldr_sp(int rt, unsigned offset) { raw(0x9800 | rt << 8 | offset / 4); }
  void strb(int rt, int rn, unsigned offset = 0) { raw(0x7000 | offset << 6 | rn << 3 | rt); }
  void push(std::uint16_t list) { raw(0xB400 | list); }  // bit 8 = lr
  void pop(std::uint16_t list) { raw(0xBC00 | list); }   // bit 8 = pc
  void bx_lr() { raw(0x4770); }
  void nop() { raw(0xBF00); }
  void svc(std::uint8_t imm) { raw(0xDF00 | imm); }
  void udf() { raw(0xDE00); }
  void cpsie_i() { raw(0xB662); }
  void cpsid_i() { raw(0xB672); }
  void msr(int sysm, int rn) { raw(0xF380 | rn); raw(0x8800 | sysm); }
  void mrs(int rd, int sysm) { raw(0xF3EF); raw(0x8000 | rd << 8 | sysm); }
  void it(std::uint8_t firstcond_and_mask) { raw(0xBF00 | firstcond_and_mask); }
  // Reaches -2048 to +2046 bytes from the instruction's address plus 4; the mask cuts off anything
  // beyond.
  void b(std::uint32_t target) { raw(0xE000 | (branch_offset(target) >> 1 & 0x7FF)); }
  void b_self() { raw(0xE7FE); }
  // Only 8 offset bits, so -256 to +254 bytes.
  void bcond(int cond, std::uint32_t target) { raw(0xD000 | cond << 8 | (branch_offset(target) >> 1 & 0xFF)); }
  void bl(std::uint32_t target) {
    // Taken before the first halfword is emitted, since raw() advances here().
    const std::int32_t off = static_cast<std::int32_t>(target - (here() + 4));
    const std::uint32_t s = (off >> 24) & 1, i1 = (off >> 23) & 1, i2 = (off >> 22) & 1;
    // The encoding stores these two offset bits inverted and XORed with the sign: offset 0 gives
    // F000 F800.
    const std::uint32_t j1 = (~(i1 ^ s)) & 1, j2 = (~(i2 ^ s)) & 1;
    raw(static_cast<std::uint16_t>(0xF000 | s << 10 | ((off >> 12) & 0x3FF)));
    raw(static_cast<std::uint16_t>(0xD000 | j1 << 13 | j2 << 11 | ((off >> 1) & 0x7FF)));
  }
  void movw(int rd, std::uint16_t v) {
    // The immediate is scattered over four fields: 0x1234 into r0 gives F241 2034.
    raw(static_cast<std::uint16_t>(0xF240 | ((v >> 11) & 1) << 10 | (v >> 12)));
    raw(static_cast<std::uint16_t>(((v >> 8) & 7) << 12 | rd << 8 | (v & 0xFF)));
  }
  void movt(int rd, std::uint16_t v) {
    raw(static_cast<std::uint16_t>(0xF2C0 | ((v >> 11) & 1) << 10 | (v >> 12)));
    raw(static_cast<std::uint16_t>(((v >> 8) & 7) << 12 | rd << 8 | (v & 0xFF)));
  }
  void li(int rd, std::uint32_t v) {
    // movw clears the upper half, so movt has to follow it. The pair takes 8 bytes even for small
    // values.
    movw(rd, static_cast<std::uint16_t>(v));
    movt(rd, static_cast<std::uint16_t>(v >> 16));
  }

 private:
  // PC reads as the instruction's address plus 4, so a branch to itself has offset -4.
  std::int32_t branch_offset(std::uint32_t target) const { return static_cast<std::int32_t>(target - (here() + 4)); }
  std::uint32_t origin_;
  std::vector<std::uint16_t> code_;
};

// Condition codes and system register numbers for the encoder.
inline constexpr int kEq = 0, kNe = 1;
inline constexpr int kSysPrimask = 0x10, kSysBasepri = 0x11, kSysFaultmask = 0x13;

}  // namespace vboard::test
