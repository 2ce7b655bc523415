// Every model's registers against their documented reset values and access
// rules, from one table: what each register reads after reset, which bits read
// back what was written (whole words and single bytes), that a reset restores
// them, and that reserved offsets read 0 and report writes. Models built on
// RegisterBlock must also describe exactly the documented registers.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bus/register_block.h"
#include "common/diagnostics.h"
#include "core_peripherals/nvic.h"
#include "core_peripherals/nvic_registers.h"
#include "core_peripherals/scb.h"
#include "core_peripherals/systick.h"
#include "fakes.h"
#include "periph/afio.h"
#include "periph/bkp.h"
#include "periph/dbgmcu.h"
#include "periph/exti.h"
#include "periph/flash_interface.h"
#include "periph/gpio.h"
#include "periph/iwdg.h"
#include "periph/pwr.h"
#include "periph/rcc.h"
#include "periph/rtc.h"
#include "periph/timer.h"
#include "time/scheduler.h"

namespace vboard {
namespace {

// One register as the reference manual documents it.
struct Rule {
  std::uint32_t offset;
  std::uint32_t reset;
  std::uint32_t rw = 0;  // bits that read back what was written
  // The register has no side effect that would spoil the probe (writes that
  // start a counter, keys, write-1-to-set banks): write patterns and read back.
  bool probe = false;
  bool narrow = true;  // byte writes are accepted (core registers are mostly word-only)
};

// A model with everything it needs around it.
struct Subject {
  virtual ~Subject() = default;
  virtual MmioDevice& device() = 0;
  virtual void reset() = 0;
  // The model's own register table, when it is built on RegisterBlock.
  virtual const RegisterBlock* block() { return nullptr; }
  Diagnostics diagnostics;
  Scheduler scheduler;
  test::FakeClockTree clocks;
};

struct Model {
  std::string name;
  std::function<std::unique_ptr<Subject>()> make;
  std::vector<Rule> rules;
  std::vector<std::uint32_t> reserved;  // offsets with no register
  bool register_block = true;           // false: the model decodes its registers itself
};

template <typename T>
struct Holder : Subject {
  template <typename F>
  explicit Holder(F build) : model(build(*this)) {}
  MmioDevice& device() override { return *model; }
  void reset() override { model->reset(); }
  const RegisterBlock* block() override {
    if constexpr (std::is_base_of_v<RegisterBlock, T>) return model.get();
    return nullptr;
  }
  std::unique_ptr<T> model;
};

template <typename T, typename F>
std::function<std::unique_ptr<Subject>()> maker(F build) {
  return [build] { return std::make_unique<Holder<T>>(build); };
}

constexpr std::uint32_t kAll = 0xFFFF'FFFF;

// Keeps a model's collaborators alive next to it.
struct CoreSubject : Subject {
  Nvic nvic;
};

struct ScbSubject final : CoreSubject {
  Scb scb{nvic, diagnostics};
  MmioDevice& device() override { return scb; }
  void reset() override {  // the core resets both; priorities live in the NVIC
    nvic.reset();
    scb.reset();
  }
  const RegisterBlock* block() override { return &scb; }
};

struct SysTickSubject final : CoreSubject {
  SysTick systick{scheduler, clocks, nvic, diagnostics};
  MmioDevice& device() override { return systick; }
  void reset() override { systick.reset(); }
  const RegisterBlock* block() override { return &systick; }
};

struct NvicSubject final : CoreSubject {
  NvicRegisters registers{nvic, diagnostics};
  MmioDevice& device() override { return registers; }
  void reset() override { nvic.reset(); }
  const RegisterBlock* block() override { return &registers; }
};

struct ExtiSubject final : Subject {
  Afio afio{diagnostics};
  Exti exti{diagnostics, afio};
  MmioDevice& device() override { return exti; }
  void reset() override { exti.reset(); }
  const RegisterBlock* block() override { return &exti; }
};

struct RccSubject final : Subject {
  Pwr pwr{diagnostics};
  Rcc rcc{scheduler, diagnostics, pwr};
  MmioDevice& device() override { return rcc; }
  // The reset pin's system reset; CSR keeps its reset flags, and the power-on
  // flags it reads at reset include the pin's.
  void reset() override { rcc.system_reset(ResetCause::Pin); }
  const RegisterBlock* block() override { return &rcc; }
};

// The backup domain opened (PWR CR DBP), as its registers need for any write.
struct RtcSubject final : Subject {
  RtcSubject() { pwr.write(Pwr::kCr, Pwr::kCrDbp, 4); }
  Pwr pwr{diagnostics};
  Rcc rcc{scheduler, diagnostics, pwr};
  Rtc rtc{scheduler, diagnostics, rcc, pwr};
  MmioDevice& device() override { return rtc; }
  void reset() override { rtc.system_reset(); }
  const RegisterBlock* block() override { return &rtc; }
};

struct BkpSubject final : Subject {
  BkpSubject() { pwr.write(Pwr::kCr, Pwr::kCrDbp, 4); }
  Pwr pwr{diagnostics};
  Bkp bkp{scheduler, diagnostics, pwr};
  MmioDevice& device() override { return bkp; }
  void reset() override { bkp.backup_domain_reset(); }
  const RegisterBlock* block() override { return &bkp; }
};

struct IwdgSubject final : Subject {
  Pwr pwr{diagnostics};
  Rcc rcc{scheduler, diagnostics, pwr};
  Iwdg iwdg{scheduler, diagnostics, rcc, [](ResetCause) {}, nullptr};
  MmioDevice& device() override { return iwdg; }
  void reset() override { iwdg.reset(); }
  const RegisterBlock* block() override { return &iwdg; }
};

struct TimerSubject final : Subject {
  explicit TimerSubject(TimerId id) : timer(id, scheduler, diagnostics, clocks, nullptr) {}
  Timer timer;
  MmioDevice& device() override { return timer; }
  void reset() override { timer.reset(); }
};

std::vector<Model> models() {
  std::vector<Model> m;
  m.push_back({"PWR", maker<Pwr>([](Subject& s) { return std::make_unique<Pwr>(s.diagnostics); }),
               {{0x00, 0, 0x1F3, true}, {0x04, 0, 0x100, true}},
               {0x08, 0x3FC}});
  m.push_back({"FLASH",
               maker<FlashInterface>([](Subject& s) { return std::make_unique<FlashInterface>(s.diagnostics); }),
               {{0x00, 0x30},  // ACR: PRFTBS follows PRFTBE (its own test)
                {0x04, 0, 0, false},
                {0x08, 0},
                {0x0C, 0, 0, true},  // SR: flags cleared by writing 1, none set
                {0x10, 0x80},        // CR: LOCK
                {0x14, 0, 0, true},  // AR: write-only
                {0x1C, 0x03FF'FFFC, 0, true},
                {0x20, kAll, 0, true}},
               {0x18, 0x24}});
  m.push_back({"SysTick", [] { return std::make_unique<SysTickSubject>(); },
               {{0x0, 0}, {0x4, 0, 0x00FF'FFFF, true, false}, {0x8, 0, 0, true, false}, {0xC, 0x4000'2328, 0, true}},
               {}});
  Model nvic{"NVIC", [] { return std::make_unique<NvicSubject>(); },
             // Enable, pending and active banks: two words for 43 interrupts.
             {{0x000, 0}, {0x004, 0}, {0x080, 0}, {0x084, 0}, {0x100, 0}, {0x104, 0}, {0x180, 0}, {0x184, 0},
              {0x200, 0}, {0x204, 0}},
             {0x008, 0x088, 0x208, 0x32C}};
  // Priority bytes, four bits each; IPR10 holds the last three interrupts.
  for (std::uint32_t n = 0; n <= 10; ++n) nvic.rules.push_back({0x300 + 4 * n, 0, n < 10 ? 0xF0F0'F0F0 : 0x00F0'F0F0, true});
  m.push_back(nvic);
  m.push_back({"SCB", [] { return std::make_unique<ScbSubject>(); },
               {{0x00, 0x411F'C231, 0, true, false},
                {0x04, 0x0000'0800},  // ICSR: RETTOBASE shown in thread mode
                {0x08, 0, 0x3FFF'FF80, true, false},
                {0x0C, 0xFA05'0000},
                {0x10, 0, 0x16, true, false},
                {0x14, 0, 0x31B, true, false},  // CCR: STKALIGN 0 on r1p1
                {0x18, 0, 0x00F0'F0F0, true},
                {0x1C, 0, 0xF000'0000, true},
                {0x20, 0, 0xF0F0'00F0, true},
                {0x24, 0, 0x0007'F000, true, false},  // SHCSR: pended bits and fault enables
                {0x28, 0, 0, true},
                {0x2C, 0, 0, true},
                {0x30, 0, 0, true, false},
                {0x34, 0, kAll, true, false},
                {0x38, 0, kAll, true, false},
                {0x3C, 0, 0, true, false},
                // Debug registers: the model keeps them as storage for a debugger.
                {0xF0, 0}, {0xF4, 0}, {0xF8, 0},
                {0xFC, 0, 0x010F'07F1, true, false}},  // DEMCR
               {0x40, 0x88, 0xE0}});
  for (std::uint8_t port = 0; port < 5; ++port) {
    m.push_back({std::string("GPIO") + static_cast<char>('A' + port),
                 maker<GpioPort>([port](Subject& s) { return std::make_unique<GpioPort>(port, s.scheduler, s.diagnostics); }),
                 {{0x00, 0x4444'4444, kAll, true}, {0x04, 0x4444'4444, kAll, true}, {0x08, 0}, {0x0C, 0, 0xFFFF, true},
                  {0x10, 0}, {0x14, 0}, {0x18, 0}},
                 {0x1C, 0x3FC}});
  }
  m.push_back({"AFIO", maker<Afio>([](Subject& s) { return std::make_unique<Afio>(s.diagnostics); }),
               {{0x00, 0, 0xFF, true}, {0x04, 0, 0x001F'FFFF, true}, {0x08, 0, 0xFFFF, true}, {0x0C, 0, 0xFFFF, true},
                {0x10, 0, 0xFFFF, true}, {0x14, 0, 0xFFFF, true}, {0x1C, 0, 0, true}},
               {0x18, 0x20}});
  m.push_back({"EXTI", [] { return std::make_unique<ExtiSubject>(); },
               {{0x00, 0, 0x7FFFF, true}, {0x04, 0, 0x7FFFF, true}, {0x08, 0, 0x7FFFF, true}, {0x0C, 0, 0x7FFFF, true},
                {0x10, 0}, {0x14, 0}},
               {0x18}});
  m.push_back({"RCC", [] { return std::make_unique<RccSubject>(); },
               {{0x00, 0x0000'0083}, {0x04, 0}, {0x08, 0}, {0x0C, 0}, {0x10, 0},
                {0x14, 0x0000'0014, 0x55, true}, {0x18, 0, 0x5E7D, true}, {0x1C, 0, 0x1AE6'4807, true},
                {0x20, 0}, {0x24, 0x0C00'0000}},
               {0x28}});
  // PRL and ALR are write-only; DIV and CNT count only with RTCCLK running.
  m.push_back({"RTC", [] { return std::make_unique<RtcSubject>(); },
               {{0x00, 0, 0x7, true}, {0x04, 0x20}, {0x08, 0, 0, true}, {0x0C, 0, 0, true}, {0x10, 0},
                {0x14, 0x8000}, {0x18, 0}, {0x1C, 0}, {0x20, 0, 0, true}, {0x24, 0, 0, true}},
               {0x28, 0x3FC}});
  Model bkp{"BKP", [] { return std::make_unique<BkpSubject>(); },
            {{0x2C, 0, 0x3FF, true}, {0x30, 0, 0x3, true}, {0x34, 0, 0x4, true}},
            {0x00, 0x38, 0x40, 0x3FC}};
  for (std::uint32_t n = 0; n < 10; ++n) bkp.rules.push_back({0x04 + 4 * n, 0, 0xFFFF, true});
  m.push_back(bkp);
  // KR takes keys only; PR and RLR take writes only after the unlock key.
  m.push_back({"IWDG", [] { return std::make_unique<IwdgSubject>(); },
               {{0x00, 0, 0, true}, {0x04, 0}, {0x08, 0xFFF}, {0x0C, 0}},
               {0x10, 0x3FC}});
  // IDCODE (offset 0) is the debugger's.
  m.push_back({"DBGMCU", maker<Dbgmcu>([](Subject& s) { return std::make_unique<Dbgmcu>(s.diagnostics); }),
               {{0x04, 0, 0x0001'FFE7, true}},
               {0x00, 0x08, 0x3FC}});
  const std::pair<TimerId, const char*> timers[] = {
      {TimerId::Tim1, "TIM1"}, {TimerId::Tim2, "TIM2"}, {TimerId::Tim3, "TIM3"}, {TimerId::Tim4, "TIM4"}};
  for (const auto& [timer, name] : timers) {
    const TimerId id = timer;  // a copy to capture: clang 14 cannot capture a structured binding
    m.push_back({name, [id] { return std::make_unique<TimerSubject>(id); },
                 {{0x00, 0}, {0x04, 0}, {0x08, 0}, {0x10, 0}, {0x24, 0},
                  {0x28, 0, 0xFFFF, true}, {0x2C, 0xFFFF, 0xFFFF, true}, {0x34, 0, 0xFFFF, true},
                  {0x40, 0, 0xFFFF, true}},
                 {},
                 false});
  }
  return m;
}

void PrintTo(const Model& model, std::ostream* os) { *os << model.name; }

std::vector<Model> models_where(bool Model::*flag) {
  std::vector<Model> all = models();
  std::erase_if(all, [flag](const Model& m) { return !(m.*flag); });
  return all;
}

class RegisterRules : public ::testing::TestWithParam<Model> {};
// The models built on RegisterBlock, whose table can be compared with the rules.
class BlockRules : public RegisterRules {};

TEST_P(RegisterRules, ReadResetValues) {
  const Model& model = GetParam();
  auto s = model.make();
  EXPECT_EQ(s->block() != nullptr, model.register_block) << model.name << ": register_block says otherwise";
  for (const Rule& r : model.rules)
    EXPECT_EQ(s->device().read(r.offset, 4), r.reset) << model.name << " offset " << std::hex << r.offset;
}

TEST_P(RegisterRules, ReadBackWhatWasWrittenInTheirReadWriteBits) {
  const Model& model = GetParam();
  auto s = model.make();
  for (const Rule& r : model.rules) {
    if (!r.probe) continue;
    for (std::uint32_t pattern : {kAll, 0x0000'0000u, 0xA5A5'A5A5u, 0x5A5A'5A5Au}) {
      s->device().write(r.offset, pattern, 4);
      EXPECT_EQ(s->device().read(r.offset, 4), (r.reset & ~r.rw) | (pattern & r.rw))
          << model.name << " offset " << std::hex << r.offset << " after writing " << pattern;
    }
    if (!r.narrow) continue;
    // A byte write changes its own lane only; a byte read sees its lane.
    s->device().write(r.offset, 0, 4);
    s->device().write(r.offset + 1, 0xFF, 1);
    const std::uint32_t expected = (r.reset & ~r.rw & 0xFFFF'00FF) | (0x0000'FF00u & r.rw);
    EXPECT_EQ(s->device().read(r.offset, 4) & ~(r.reset & ~r.rw), expected & ~(r.reset & ~r.rw))
        << model.name << " offset " << std::hex << r.offset << " after a byte write to lane 1";
    EXPECT_EQ(s->device().read(r.offset + 1, 1), (s->device().read(r.offset, 4) >> 8) & 0xFF);
  }
}

TEST_P(RegisterRules, ResetRestoresResetValues) {
  const Model& model = GetParam();
  auto s = model.make();
  for (const Rule& r : model.rules)
    if (r.probe) s->device().write(r.offset, 0xA5A5'A5A5u, 4);
  s->reset();
  for (const Rule& r : model.rules)
    EXPECT_EQ(s->device().read(r.offset, 4), r.reset) << model.name << " offset " << std::hex << r.offset;
}

TEST_P(RegisterRules, ReservedOffsetsReadZeroAndReportWrites) {
  const Model& model = GetParam();
  auto s = model.make();
  for (std::uint32_t offset : model.reserved) {
    const std::size_t before_read = s->diagnostics.reports().size();
    EXPECT_EQ(s->device().read(offset, 4), 0u) << model.name << " offset " << std::hex << offset;
    // Register blocks report reserved reads too; the other decoders read them as 0 silently.
    if (s->block() != nullptr) {
      EXPECT_GT(s->diagnostics.reports().size(), before_read) << model.name << " offset " << std::hex << offset;
    }
    const std::size_t before = s->diagnostics.reports().size();
    s->device().write(offset, 0x1234'5678, 4);
    ASSERT_GT(s->diagnostics.reports().size(), before) << model.name << " offset " << std::hex << offset;
    EXPECT_EQ(s->diagnostics.reports().back().kind, Diagnostics::Kind::Unmodelled);
  }
}

// A model built on the shared register block describes exactly the documented
// registers, with their documented reset values and read/write bits.
TEST_P(BlockRules, TableMatchesTheDocumentedRegisters) {
  const Model& model = GetParam();
  auto s = model.make();
  const RegisterBlock* block = s->block();
  ASSERT_NE(block, nullptr) << model.name;
  for (const Rule& r : model.rules) {
    const RegisterRow* row = block->find(r.offset);
    ASSERT_NE(row, nullptr) << model.name << " has no row for offset " << std::hex << r.offset;
    EXPECT_EQ(row->reset, r.reset) << model.name << " " << row->name;
    if (r.probe) {
      EXPECT_EQ(row->writable, r.rw) << model.name << " " << row->name;
    }
  }
  for (const RegisterRow& row : block->registers()) {
    bool documented = false;
    for (const Rule& r : model.rules) documented |= r.offset == row.offset;
    EXPECT_TRUE(documented) << model.name << " " << row.name << " is not in the documented list";
    // No bit has two access types, and the reset value shows only readable bits.
    const std::uint32_t masks[] = {row.writable, row.clear_on_0, row.clear_on_1, row.set_on_1, row.read_only,
                                   row.write_only};
    for (std::size_t i = 0; i < std::size(masks); ++i)
      for (std::size_t j = i + 1; j < std::size(masks); ++j)
        EXPECT_EQ(masks[i] & masks[j], 0u) << model.name << " " << row.name << " masks " << i << " and " << j;
    EXPECT_EQ(row.reset & ~row.readable(), 0u) << model.name << " " << row.name;
  }
}

std::string model_name(const ::testing::TestParamInfo<Model>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(EveryModel, RegisterRules, ::testing::ValuesIn(models()), model_name);
INSTANTIATE_TEST_SUITE_P(BlockModels, BlockRules, ::testing::ValuesIn(models_where(&Model::register_block)),
                         model_name);

}  // namespace
}  // namespace vboard
