// Shadow execution of every program image and test image: a few million
// instructions each as the board runs them (keys pressed and the reset line
// pulled on the way, so the key handlers and a start-up after a reset run
// too; and on a board without crystals and display), each compared with
// Unicorn's run of it. SHADOW_INSTRUCTIONS sets how many per image (make
// shadow runs longer).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "board/chip.h"
#include "cpu/memory_map.h"
#include "image/elf_image.h"
#include "shadow_run.h"

namespace vboard::reference {
namespace {

namespace fs = std::filesystem;

PinId pin(char port, std::uint8_t n) { return PinId{static_cast<std::uint8_t>(port - 'A'), n}; }

// The boards the images run on: the board with its crystals and display,
// each key held once and PA0 twice, then a reset, in the first 4 s; and a
// bare one (no crystals, no display: the start-up's fallbacks and time-outs)
// for a quarter of the instructions.
struct Setup {
  const char* name;
  BoardOptions options;
  unsigned share;  // of the instructions per image, in quarters
};

void PrintTo(const Setup& s, std::ostream* os) { *os << s.name; }

std::vector<Setup> setups() {
  BoardOptions keys;
  keys.holds = {{pin('A', 0), milliseconds(300), milliseconds(300)},
                {pin('A', 1), milliseconds(900), milliseconds(200)},
                {pin('A', 2), milliseconds(1300), milliseconds(200)},
                {pin('A', 3), milliseconds(1700), milliseconds(200)},
                {pin('A', 0), milliseconds(2100), milliseconds(1200)}};
  keys.resets = {milliseconds(3600)};
  BoardOptions bare;
  bare.hse_present = false;
  bare.lse_present = false;
  bare.display_present = false;
  return {{"keys_and_reset", keys, 4}, {"bare_board", bare, 1}};
}

std::uint64_t instructions_per_image() {
  if (const char* v = std::getenv("SHADOW_INSTRUCTIONS")) return std::strtoull(v, nullptr, 10);
  return ShadowRun{}.instructions;
}

std::vector<fs::path> images() {
  std::vector<fs::path> all;
  for (const char* dir : {IMAGE_DIR, TEST_IMAGE_DIR}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
      if (entry.path().extension() == ".elf") all.push_back(entry.path());
  }
  std::sort(all.begin(), all.end(), [](const fs::path& a, const fs::path& b) { return a.stem() < b.stem(); });
  return all;
}

class ShadowOfImage : public ::testing::TestWithParam<std::tuple<fs::path, Setup>> {};

TEST_P(ShadowOfImage, EveryInstructionAgreesWithUnicorn) {
  const auto& [path, setup] = GetParam();
  const ElfImage image = ElfImage::from_file(path.string());
  ShadowRun run;
  // The tick programs idle most of the time: a longer run goes further.
  run.limit *= std::max<std::uint64_t>(1, instructions_per_image() / run.instructions);
  run.instructions = instructions_per_image() * setup.share / 4;
  const ShadowReport r = shadow_run(image, setup.options, run);
  std::uint64_t excused = 0;
  std::string rules;
  for (const auto& [rule, n] : r.excused) {
    excused += n;
    rules += "\n  " + std::to_string(n) + " x " + rule;
  }
  std::string first;
  for (const std::string& d : r.first_differences) first += "\n  " + d;
  EXPECT_GE(r.instructions, std::min<std::uint64_t>(run.instructions, 100'000)) << "the image ran too little";
  EXPECT_EQ(r.differences, 0u) << r.differences << " of " << r.instructions << " instructions differ; the first:"
                               << first << "\nexcused:" << rules;
  std::printf("%s on %s: %llu instructions compared (at %llu addresses), %llu excused, %llu times the board "
              "changed the state between two%s\n",
              path.stem().c_str(), setup.name, static_cast<unsigned long long>(r.instructions),
              static_cast<unsigned long long>(r.addresses), static_cast<unsigned long long>(excused),
              static_cast<unsigned long long>(r.transitions), rules.c_str());
}

INSTANTIATE_TEST_SUITE_P(Images, ShadowOfImage, ::testing::Combine(::testing::ValuesIn(images()), ::testing::ValuesIn(setups())),
                         [](const auto& info) {
                           std::string name = std::get<0>(info.param).stem().string() + "_" + std::get<1>(info.param).name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// The shadow finds a board that reports one access of its run wrongly: each
// kind of slip is one instruction that differs, and the rest agree.
struct Slip {
  const char* name;
  enum Kind { RamStoreValue, BusReadValue, RamLoadUnreported, BusStoreAddress } kind;
  const char* found;  // in the difference
};

void PrintTo(const Slip& s, std::ostream* os) { *os << s.name; }

class Slipping final : public InstructionTap {
 public:
  Slipping(Shadow& shadow, Slip::Kind kind) : shadow_(shadow), kind_(kind) {}
  void before(const ThumbCore& core) override { shadow_.before(core); }
  void after(const ThumbCore& core, const StepResult& result) override { shadow_.after(core, result); }
  void loaded(std::uint32_t address, unsigned size, std::uint32_t value) override {
    const bool ram = memory_map::in_ram(address);
    if (kind_ == Slip::BusReadValue && memory_map::on_bus(address) && slip()) value ^= 1;
    if (kind_ == Slip::RamLoadUnreported && ram && slip()) return;
    shadow_.loaded(address, size, value);
  }
  void stored(std::uint32_t address, unsigned size, std::uint32_t value) override {
    const bool ram = memory_map::in_ram(address);
    if (kind_ == Slip::RamStoreValue && ram && slip()) value ^= 1;
    if (kind_ == Slip::BusStoreAddress && memory_map::on_bus(address) && slip()) address += 4;
    shadow_.stored(address, size, value);
  }

 private:
  bool slip() { return ++seen_ == 50; }
  Shadow& shadow_;
  Slip::Kind kind_;
  int seen_ = 0;
};

class ShadowFinds : public ::testing::TestWithParam<Slip> {};

TEST_P(ShadowFinds, TheOneInstructionTheBoardReportsWrongly) {
  const ElfImage image = ElfImage::from_file(std::string(IMAGE_DIR) + "/tick_blink.elf");
  Shadow shadow;
  Slipping slipping(shadow, GetParam().kind);
  run_tapped(image, BoardOptions{}, slipping, [&] { return shadow.report().instructions >= 200'000; }, seconds(60));
  const ShadowReport& r = shadow.report();
  EXPECT_GE(r.instructions, 200'000u);
  ASSERT_EQ(r.differences, 1u) << (r.first_differences.empty() ? "" : r.first_differences[0]);
  EXPECT_NE(r.first_differences[0].find(GetParam().found), std::string::npos) << r.first_differences[0];
}

INSTANTIATE_TEST_SUITE_P(Slips, ShadowFinds,
                         ::testing::Values(Slip{"ram_store_value", Slip::RamStoreValue, "RAM stores"},
                                           Slip{"bus_read_value", Slip::BusReadValue, " on the core, "},
                                           Slip{"ram_load_unreported", Slip::RamLoadUnreported, "loads"},
                                           Slip{"bus_store_address", Slip::BusStoreAddress, "bus stores"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vboard::reference
