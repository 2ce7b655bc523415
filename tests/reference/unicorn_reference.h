// Unicorn 2.0.1 as the reference for the board's core, in tests only: runs
// exactly one instruction from given registers and memory, with reads of
// the bit-band aliases, peripherals and the private peripheral bus answered
// by the caller, and reports the registers, flags and stores it ended with.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cpu/thumb_core.h"

namespace vboard::reference {

struct Access {
  std::uint32_t address;
  unsigned size;
  std::uint32_t value;
  bool operator==(const Access&) const = default;
};

// How Unicorn's instruction ended.
enum class RefEnd {
  Completed,    // PC on the next instruction
  Undefined,    // an invalid or undefined instruction (PC on it)
  Unmapped,     // a data access outside what is mapped or allowed
  FetchFault,   // a fetch outside it (`fault_address`): after a branch, the next instruction's
  Svc,          // PC past the svc
  Bkpt,
  BranchToExcReturn,  // PC holds an EXC_RETURN value (without bit 0)
  Other,        // another exception number (`interrupt`)
};

struct RefResult {
  RefEnd end = RefEnd::Completed;
  std::uint32_t interrupt = 0;  // Unicorn's exception number, for Other
  std::uint32_t fault_address = 0;
  ThumbState after;
  std::vector<Access> stores;  // in order: RAM and the caller's ranges
  std::vector<Access> loads;   // of the caller's ranges only
  std::vector<Access> memory_loads;  // of flash and RAM, in order (the value as loaded)
};

class UnicornReference {
 public:
  // Reads of the caller's ranges (bit-band aliases, peripherals, private
  // peripheral bus).
  using BusRead = std::function<std::uint32_t(std::uint32_t address, unsigned size)>;

  UnicornReference();
  ~UnicornReference();
  UnicornReference(const UnicornReference&) = delete;
  UnicornReference& operator=(const UnicornReference&) = delete;

  // Flash (128 KB, also at 0) and RAM (20 KB), as the board maps them.
  std::uint8_t* flash();
  std::uint8_t* ram();
  // Flash or RAM changed from outside: Unicorn translates it again.
  void code_changed();
  // Drops every translation and frees their space. Unicorn 2.0.1 can crash
  // chaining blocks when its translation buffer fills up in a run (a long
  // shadow run that stops in IT blocks fills it); flushed now and then, it
  // does not fill.
  void flush_translations();

  RefResult step(const ThumbState& before, const BusRead& read);

 private:
  struct Engine;
  std::unique_ptr<Engine> e_;
};

}  // namespace vboard::reference
