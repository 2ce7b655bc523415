/*
 * Loads a firmware image onto a virtual board, logs its pin changes and register writes, and
 * answers tests' questions from those logs or from RAM. Constructing a run does not advance the
 * board, so a query covers only what has been simulated when it is made. Failed lookups here
 * report through ADD_FAILURE, which does not stop the test, and still return a usable value.
 */
#include "program_run.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vboard::testing {

PinId pin(const char* name) {
  // The checks short-circuit, so an empty or one-letter name throws before anything past its
  // terminator is read. "PB8" gives port 1, number 8.
  if (name[0] != 'P' || name[1] < 'A' || name[1] > 'E') throw std::invalid_argument(name);
  return PinId{static_cast<std::uint8_t>(name[1] - 'A'), static_cast<std::uint8_t>(std::stoi(name + 2))};
}

// The unnamed int only separates this overload from the public one, whose other parameter types
// are the same.
ProgramRun::ProgramRun(const std::string& path, BoardOptions options, int)
    : image_(ElfImage::from_file(path)), board_(std::make_unique<Board>(options)) {
  board_->load(image_);
  board_->add_pin_observer(recorder_);
  Scheduler& scheduler = board_->chip().scheduler;
  // The callback keeps `this`, so the object must stay at its address.
  board_->chip().bus.set_write_listener([this, &scheduler](std::string_view device, std::uint32_t offset, std::uint32_t value) {
    writes_.add({scheduler.now(), std::string(device), offset, value});
  });
}

const std::vector<RegisterWrite>& RegisterWriteLog::writes() const {
  // Set only once a write has been dropped: exactly kCapacity writes still pass.
  if (full_) ADD_FAILURE() << "register write log full after " << kCapacity << " writes: ask about a shorter run";
  return writes_;
}

ProgramRun::ProgramRun(const std::string& program, BoardOptions options)
    : ProgramRun(std::string(IMAGE_DIR) + "/" + program + ".elf", std::move(options), 0) {}

// Returns a prvalue, built in place in the caller, which is why the deleted move constructor is no
// obstacle.
ProgramRun ProgramRun::test_image(const std::string& name, BoardOptions options) {
  return ProgramRun(std::string(TEST_IMAGE_DIR) + "/" + name + ".elf", std::move(options), 0);
}

std::vector<PinChange> ProgramRun::changes(const char* p) const {
  const PinId id = pin(p);
  std::vector<PinChange> out;
  for (const PinChange& c : recorder_.changes)
    if (c.pin == id) out.push_back(c);
  return out;
}

std::vector<SimTime> ProgramRun::change_times(const char* p, SimTime from) const {
  std::vector<SimTime> out;
  // Strict, so the default `from` of 0 leaves out the reset level recorded at 0.
  for (const PinChange& c : changes(p))
    if (c.time > from) out.push_back(c.time);
  return out;
}

// Looks at the values written: one matching bit is enough, even if it was already set.
std::optional<SimTime> ProgramRun::first_write_setting(std::string_view device, std::uint32_t offset,
                                                       std::uint32_t bits) const {
  for (const RegisterWrite& w : register_writes())
    if (w.device == device && w.offset == offset && (w.value & bits) != 0) return w.time;
  return std::nullopt;
}

SimTime ProgramRun::counter_start(const char* name) const {
  const auto t = first_write_setting(name, 0x00, 0x1);  // CR1 CEN
  if (!t) ADD_FAILURE() << name << " was never started";
  return t.value_or(0);
}

std::uint32_t ProgramRun::ram_word(const char* symbol) {
  const auto s = image_.symbol(symbol);
  if (!s) {
    ADD_FAILURE() << "no symbol " << symbol;
    return 0;
  }
  return board_->chip().cpu.read32(s->value);
}

std::uint32_t ProgramRun::ram_word(const char* symbol, unsigned index) {
  const auto s = image_.symbol(symbol);
  // The 64-bit product cannot wrap for a huge index. With an 8-byte symbol, index 1 passes (8 > 8
  // is false) and index 2 fails (12 > 8).
  if (!s || 4 * std::uint64_t{index} + 4 > s->size) {
    ADD_FAILURE() << (s ? "word " + std::to_string(index) + " past the end of " : "no symbol ") << symbol;
    return 0;
  }
  return board_->chip().cpu.read32(s->value + 4 * index);
}

std::vector<std::uint32_t> ProgramRun::ram_words(const char* symbol, std::size_t bytes) {
  // Sized before the lookup, so ram_object can copy its full T even after a failure.
  std::vector<std::uint32_t> words(bytes / 4);
  const auto s = image_.symbol(symbol);
  if (!s || s->size != bytes) {
    ADD_FAILURE() << symbol << (s ? " has " + std::to_string(s->size) + " bytes, the record " + std::to_string(bytes)
                                  : std::string(": no such symbol"));
    return words;
  }
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i] = board_->chip().cpu.read32(s->value + 4 * static_cast<std::uint32_t>(i));
  return words;
}

void expect_every_two_seconds(const std::vector<SimTime>& times, SimTime first_due, SimDuration latency,
                              const char* what) {
  for (std::size_t k = 0; k < times.size(); ++k) {
    // Counted from first_due, not from the previous change, so drift adds up and shows: k = 3 is
    // due 6 s after the first.
    const SimTime due = first_due + k * seconds(2);
    EXPECT_GE(times[k], due) << what << " change " << k << " before its due time";
    EXPECT_LE(times[k], due + latency) << what << " change " << k;
  }
}

void expect_low_throughout(const ProgramRun& run, std::initializer_list<const char*> pins) {
  for (const char* p : pins) {
    const auto c = run.changes(p);
    // ASSERT leaves this function only: later pins go unchecked, while the calling test continues.
    ASSERT_EQ(c.size(), 2u) << p << ": only its reset level and the set-up's low";
    EXPECT_EQ(c[1].level, PinLevel::Low) << p;
  }
}

}  // namespace vboard::testing
