// A firmware image running on the virtual board, with its pin trace recorded.
#pragma once

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <string>
#include <type_traits>
#include <vector>

#include "board/board.h"
#include "board/chip.h"
#include "image/elf_image.h"

namespace vboard::testing {

PinId pin(const char* name);  // "PB8"

class Recorder final : public PinObserver {
 public:
  void on_pin_change(PinId pin, PinLevel level, SimTime when) override { changes.push_back({when, pin, level}); }
  std::vector<PinChange> changes;
};

// One register write the program made.
struct RegisterWrite {
  SimTime time;
  std::string device;  // "TIM1", "GPIOB", ...
  std::uint32_t offset;
  std::uint32_t value;
};

// The register writes of a run, heard on the bus, up to a fixed number: enough
// for the set-up and the first seconds that tests ask about, bounded so a long
// run stays small. Reading a log that filled up fails the test instead of
// answering from part of the run.
class RegisterWriteLog {
 public:
  static constexpr std::size_t kCapacity = 200'000;
  void add(RegisterWrite w) {
    if (writes_.size() < kCapacity) writes_.push_back(std::move(w));
    else full_ = true;
  }
  const std::vector<RegisterWrite>& writes() const;

 private:
  std::vector<RegisterWrite> writes_;
  bool full_ = false;
};

// Timer clock and one count of the 10 kHz interval timers.
inline constexpr SimDuration kTimerClock = period_of(72'000'000);
inline constexpr SimDuration kCount100us = 7200 * kTimerClock;

class ProgramRun {
 public:
  explicit ProgramRun(const std::string& program, BoardOptions options = {});
  ProgramRun(ProgramRun&&) = delete;  // the board holds the recorder's address
  // A test image from TEST_IMAGE_DIR instead of a program.
  static ProgramRun test_image(const std::string& name, BoardOptions options = {});

  Board& board() { return *board_; }
  Board::Chip& chip() { return board_->chip(); }
  const ElfImage& image() const { return image_; }
  // Every register write so far, in order (bounded: RegisterWriteLog).
  const std::vector<RegisterWrite>& register_writes() const { return writes_.writes(); }
  void run_until(SimTime t) { board_->run_until(t); }

  // Every recorded level change of `p` (the first is its reset level at 0).
  std::vector<PinChange> changes(const char* p) const;
  // Times of changes of `p` strictly after `from`.
  std::vector<SimTime> change_times(const char* p, SimTime from = 0) const;
  // Time of the first write to `device` at `offset` that sets any of `bits`.
  std::optional<SimTime> first_write_setting(std::string_view device, std::uint32_t offset, std::uint32_t bits) const;
  // Time the program set CEN of timer `name` ("TIM1"); fails the test if never.
  SimTime counter_start(const char* name) const;
  std::uint32_t ram_word(const char* symbol);
  // Word `index` of the array `symbol` in RAM; a failure past its end.
  std::uint32_t ram_word(const char* symbol, unsigned index);
  // The object `symbol` read whole from RAM as T, a record of 32-bit words
  // (a probe's results, tests/images/<image>/results.h); a failure when the
  // symbol's size is not T's.
  template <typename T>
  T ram_object(const char* symbol) {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) % 4 == 0, "a record of 32-bit words");
    const std::vector<std::uint32_t> words = ram_words(symbol, sizeof(T));
    T out;
    std::memcpy(&out, words.data(), sizeof(T));
    return out;
  }

 private:
  ProgramRun(const std::string& path, BoardOptions options, int);
  // `bytes` / 4 words of `symbol`, zero when it is missing or of another size.
  std::vector<std::uint32_t> ram_words(const char* symbol, std::size_t bytes);
  ElfImage image_;
  std::unique_ptr<Board> board_;
  Recorder recorder_;
  RegisterWriteLog writes_;
};

// Each of `times` lies within [due, due + latency] of its due time, the first
// due at `first_due` and each next 2 s later.
void expect_every_two_seconds(const std::vector<SimTime>& times, SimTime first_due, SimDuration latency,
                              const char* what);
// Each of `pins` only leaves its reset level to be driven low, and stays low.
void expect_low_throughout(const ProgramRun& run, std::initializer_list<const char*> pins);

}  // namespace vboard::testing
