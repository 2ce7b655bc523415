// The exception model on the interpreter's registers and memory, without
// Unicorn: frames, EXC_RETURN, tail-chaining, escalation, lockup, sleep on
// exit.
#include "cpu/exception_model.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/diagnostics.h"
#include "core_peripherals/scb.h"
#include "cpu/memory_map.h"

namespace vboard {
namespace {

// Calls the exception model directly, with real NVIC, SCB and core objects but no program running,
// and checks the registers, stacked words, status bits and cycle counts it leaves. A fixture
// writes the vector table into flash and resets the registers from it. A typical test then loads
// known thread registers, pends an interrupt, enters it and returns from it with an EXC_RETURN
// value. The model, the NVIC, the SCB and the core work on shared state, so a test sets up a case
// through one object and sees the result through another.
constexpr std::uint32_t kRamBase = memory_map::kRamBase;
constexpr std::uint32_t kRamEnd = memory_map::kRamBase + memory_map::kRamSize;
// Offsets, not full addresses: scb.write() takes them as its first argument.
constexpr std::uint32_t kScr = 0x10, kCcr = 0x14, kVtor = 0x08;

// Nothing outside flash and RAM answers.
struct NoBus : ThumbCore::Bus {
  // The value is set even though the read fails, so a caller never sees an indeterminate one.
  bool read(std::uint32_t, unsigned, std::uint32_t& value) override {
    value = 0;
    return false;
  }
  bool write(std::uint32_t, std::uint32_t, unsigned) override { return false; }
};

// Gives each exception its own address, 0x100 apart, so that PC alone tells which handler was
// entered: IRQ 3 is exception 19 and gets 0x08002300. Bit 0 is clear here, as in PC; a vector
// entry needs it set for Thumb state, which is why the table code adds it.
std::uint32_t handler_address(int exception) { return 0x08001000 + 0x100 * static_cast<std::uint32_t>(exception); }

// A vector table at 0 (VTOR's reset value: the flash alias).
struct Model : ::testing::Test {
  // Members are constructed in the order they are declared, and the later ones are built from the
  // earlier: the SCB needs the NVIC and the diagnostics, the core needs the bus, and the model
  // needs four of them. Keep this order when adding a member.
  Diagnostics diagnostics;
  Nvic nvic;
  Scb scb{nvic, diagnostics};
  NoBus bus;
  ThumbCore core{bus};
  ExceptionModel model{nvic, scb, diagnostics, core};

  Model() {
    // Entry 0 is the initial stack pointer, not a handler. Its two low bits are set on purpose:
    // the reset test expects SP to be 0x800 above the RAM base, so they must be dropped.
    set_vector(0, kRamBase + 0x803);
    set_vector(1, 0x08000101);
    for (int e = 2; e < kExceptionCount; ++e) set_vector(e, handler_address(e) | 1);
    // Has to follow the table writes, as it takes SP and PC from entries 0 and 1.
    model.reset_registers();
  }
  // Writes straight into flash, whatever VTOR says. A test that moves the table has to place its
  // entries itself.
  void set_vector(int exception, std::uint32_t value) { std::memcpy(core.flash() + 4 * exception, &value, 4); }
  std::uint32_t vector(int exception) const { return core.load32(4 * static_cast<std::uint32_t>(exception)).value(); }
  // An address that cannot be read gives a marker value, so a wrong frame address shows up as a
  // failed comparison and not as an exception from an empty optional.
  std::uint32_t word(std::uint32_t address) const { return core.load32(address).value_or(0xDEADBEEF); }
  // Thread code with recognisable caller-saved registers.
  void set_thread_registers() {
    // Each register gets 0x100 plus its own number, so R12 holds 0x10C and a word stacked in the
    // wrong slot is recognisable. SP is left alone: a test that needs another stack sets it
    // separately.
    for (Reg r : {Reg::R0, Reg::R1, Reg::R2, Reg::R3, Reg::R12}) core.set_reg(r, 0x100 + static_cast<std::uint32_t>(r));
    core.set_reg(Reg::Lr, 0x08000455);
    core.set_reg(Reg::Pc, 0x08000200);
    // Z and C set plus the Thumb bit, 0x61000000 in all; the exception number in the low bits is
    // 0, which means thread mode.
    core.set_reg(Reg::Xpsr, 0x60000000 | xpsr::kThumb);
  }
  // set_enabled() counts from IRQ 0, while priority and pending state go by exception number,
  // hence the added FirstIrq. A lower priority value is more urgent.
  void pend_irq(int irq, std::uint8_t priority) {
    nvic.set_enabled(irq, true);
    nvic.set_priority(exc::FirstIrq + irq, priority);
    nvic.set_pending(exc::FirstIrq + irq, true);
  }
};

TEST_F(Model, ResetTakesStackAndEntryFromTheTable) {
  EXPECT_EQ(core.reg(Reg::Sp), kRamBase + 0x800);
  EXPECT_EQ(core.reg(Reg::Pc), 0x08000100u);
  EXPECT_EQ(core.reg(Reg::Lr), 0xFFFFFFFFu);
  EXPECT_EQ(core.reg(Reg::Xpsr), xpsr::kThumb);
}

// One entry from thread mode: SP before it, and the frame address that SP must hold after it. The
// frame takes 32 bytes; with STKALIGN set it is also moved down to a multiple of 8, and bit 9 of
// the stacked xPSR records the extra word. From 0x7FC, 32 bytes down is 0x7DC, which alignment
// turns into 0x7D8.
struct FrameCase {
  const char* name;
  std::uint32_t sp;
  bool stkalign;
  std::uint32_t frame;
  bool padded;
};

class EntryFrames : public Model, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(EntryFrames, StackEightWordsAndReturnUndoesThem) {
  const FrameCase& c = GetParam();
  scb.write(kCcr, c.stkalign ? 1u << 9 : 0, 4);  // STKALIGN is 0 after reset (r1p1)
  set_thread_registers();
  core.set_reg(Reg::Sp, c.sp);
  pend_irq(3, 0x40);
  ASSERT_EQ(model.exception_to_take(), exc::FirstIrq + 3);
  // The second argument is the address to resume at; it becomes word 6 of the frame.
  const Transition in = model.enter(exc::FirstIrq + 3, core.reg(Reg::Pc));
  EXPECT_EQ(in.cycles, ExceptionModel::kEntryCycles);
  EXPECT_EQ(core.reg(Reg::Sp), c.frame);
  EXPECT_EQ(core.reg(Reg::Pc), handler_address(exc::FirstIrq + 3));
  EXPECT_EQ(core.reg(Reg::Lr), exc_return::kThread);
  EXPECT_TRUE(nvic.active(exc::FirstIrq + 3));
  // Frame order from the lowest address up: r0 to r3, r12, lr, return address, xPSR.
  const std::uint32_t expected[8] = {0x100, 0x101, 0x102, 0x103, 0x10C, 0x08000455, 0x08000200,
                                     0x61000000u | (c.padded ? xpsr::kStackPadded : 0)};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(word(c.frame + 4 * i), expected[i]) << "word " << i;

  // Wiped so that the values checked after the return can only have come from the frame.
  for (Reg r : {Reg::R0, Reg::R1, Reg::R2, Reg::R3, Reg::R12, Reg::Lr}) core.set_reg(r, 0);
  core.set_reg(Reg::Xpsr, xpsr::kThumb | static_cast<std::uint32_t>(exc::FirstIrq + 3));  // flags clear
  const Transition out = model.exception_return(exc_return::kThread);
  EXPECT_EQ(out.cycles, ExceptionModel::kReturnCycles);
  // In the padded case the frame ends at 0x7F8, and SP gets back to 0x7FC only if the return
  // honours the padding bit in the stacked xPSR.
  EXPECT_EQ(core.reg(Reg::Sp), c.sp);
  EXPECT_EQ(core.reg(Reg::Pc), 0x08000200u);
  EXPECT_EQ(core.reg(Reg::R3), 0x103u);
  EXPECT_EQ(core.reg(Reg::Lr), 0x08000455u);
  // The padding bit belongs to the frame alone and must not reach the live xPSR.
  EXPECT_EQ(core.reg(Reg::Xpsr), 0x61000000u);
  EXPECT_FALSE(nvic.any_active());
  EXPECT_TRUE(diagnostics.reports().empty());
}

INSTANTIATE_TEST_SUITE_P(Alignment, EntryFrames,
                         ::testing::Values(FrameCase{"aligned", kRamBase + 0x800, true, kRamBase + 0x7E0, false},
                                           FrameCase{"padded", kRamBase + 0x7FC, true, kRamBase + 0x7D8, true},
                                           FrameCase{"word_aligned_without_stkalign", kRamBase + 0x7FC, false,
                                                     kRamBase + 0x7DC, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Model, ReturnTailChainsIntoTheNextAndKeepsTheFrame) {
  set_thread_registers();
  pend_irq(1, 0x40);
  model.enter(exc::FirstIrq + 1, core.reg(Reg::Pc));
  const std::uint32_t frame = core.reg(Reg::Sp);
  pend_irq(2, 0x40);  // same level: waits for the return
  EXPECT_EQ(model.exception_to_take(), 0);
  // With IRQ 2 waiting, the return goes straight into its handler: the thread's frame is neither
  // popped nor pushed again, so SP stays put and LR still says thread.
  const Transition chained = model.exception_return(exc_return::kThread);
  EXPECT_EQ(chained.cycles, ExceptionModel::kTailChainCycles);
  EXPECT_EQ(core.reg(Reg::Sp), frame);
  EXPECT_EQ(core.reg(Reg::Lr), exc_return::kThread);
  EXPECT_EQ(core.reg(Reg::Pc), handler_address(exc::FirstIrq + 2));
  EXPECT_TRUE(nvic.active(exc::FirstIrq + 2));
  EXPECT_FALSE(nvic.active(exc::FirstIrq + 1));
}

TEST_F(Model, NestedEntryReturnsToHandlerMode) {
  set_thread_registers();
  pend_irq(1, 0x80);
  model.enter(exc::FirstIrq + 1, core.reg(Reg::Pc));
  pend_irq(2, 0x40);
  ASSERT_EQ(model.exception_to_take(), exc::FirstIrq + 2) << "better priority pre-empts";
  // An arbitrary point inside the first handler, to tell resuming there from restarting it at its
  // entry.
  model.enter(exc::FirstIrq + 2, handler_address(exc::FirstIrq + 1) + 6);
  EXPECT_EQ(core.reg(Reg::Lr), exc_return::kHandler);
  model.exception_return(exc_return::kHandler);
  EXPECT_EQ(core.reg(Reg::Pc), handler_address(exc::FirstIrq + 1) + 6);
  EXPECT_EQ(nvic.current(), exc::FirstIrq + 1);
}

struct BadReturnCase {
  const char* name;
  // Entered one inside the other, each at a better priority than the one before.
  int active;  // exceptions active when the handler returns
  std::uint32_t value;
};

class BadReturns : public Model, public ::testing::WithParamInterface<BadReturnCase> {};

// An EXC_RETURN that does not exist or does not fit the nesting is an INVPC
// usage fault, escalated to HardFault as UsageFault is not enabled; the
// returning exception stays active and the stacked PC is the value.
TEST_P(BadReturns, AreInvpcUsageFaults) {
  set_thread_registers();
  for (int i = 0; i < GetParam().active; ++i) {
    // Priorities run 0x80, 0x70 and so on, so each new interrupt can pre-empt the one entered
    // before it.
    pend_irq(1 + i, static_cast<std::uint8_t>(0x80 - 0x10 * i));
    model.enter(exc::FirstIrq + 1 + i, core.reg(Reg::Pc));
  }
  // Read before the return, because afterwards the current exception is HardFault.
  const int returning = nvic.current();
  model.exception_return(GetParam().value);
  EXPECT_TRUE(nvic.active(exc::HardFault));
  EXPECT_TRUE(nvic.active(returning));
  EXPECT_EQ(scb.cfsr(), Scb::kInvpc);
  EXPECT_EQ(scb.hfsr(), Scb::kForced);
  // Byte 24 is word 6, the return address. Bit 0 is dropped on stacking, so 0xFFFFFFF5 appears as
  // 0xFFFFFFF4.
  EXPECT_EQ(word(core.reg(Reg::Sp) + 24), GetParam().value & ~1u) << "stacked PC";
}

// The last two values are valid in themselves but contradict the nesting: one claims a handler to
// go back to when none would remain, the other claims thread mode while an outer handler is still
// active.
INSTANTIATE_TEST_SUITE_P(Values, BadReturns,
                         ::testing::Values(BadReturnCase{"reserved_value", 1, 0xFFFFFFF5},
                                           BadReturnCase{"to_handler_with_nothing_else_active", 1, exc_return::kHandler},
                                           BadReturnCase{"to_thread_while_nested", 2, exc_return::kThread}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Model, NonbasethrdenaAllowsAReturnToThreadWhileNested) {
  scb.write(kCcr, 1u << 0, 4);
  set_thread_registers();
  pend_irq(1, 0x80);
  model.enter(exc::FirstIrq + 1, core.reg(Reg::Pc));
  pend_irq(2, 0x40);
  model.enter(exc::FirstIrq + 2, 0x08000300);
  // The same return that faults in the to_thread_while_nested case; CCR bit 0 alone makes it
  // legal.
  const Transition t = model.exception_return(exc_return::kThread);
  EXPECT_EQ(t.cycles, ExceptionModel::kReturnCycles);
  EXPECT_EQ(scb.cfsr(), 0u);
  EXPECT_TRUE(nvic.active(exc::FirstIrq + 1)) << "still active, now in thread mode";
}

// EPSR.T follows bit 0 of the vector on entry and the stacked xPSR on
// return; clear, invalid_state() is the INVSTATE fault at that address.
TEST_F(Model, ThumbStateComesFromTheVectorAndTheFrame) {
  set_thread_registers();
  set_vector(exc::FirstIrq + 1, vector(exc::FirstIrq + 1) & ~1u);
  pend_irq(1, 0x40);
  model.enter(exc::FirstIrq + 1, core.reg(Reg::Pc));
  EXPECT_FALSE(model.thumb());
  model.invalid_state(core.reg(Reg::Pc));
  EXPECT_TRUE(nvic.active(exc::HardFault));
  EXPECT_TRUE(model.thumb()) << "HardFault's vector has the bit";
  EXPECT_EQ(scb.cfsr(), Scb::kInvstate);
  const std::uint32_t frame = core.reg(Reg::Sp);
  EXPECT_EQ(word(frame + 24), handler_address(exc::FirstIrq + 1));
  EXPECT_EQ(word(frame + 28) & xpsr::kThumb, 0u);
  // IRQ 1 is still active beneath HardFault, so the return has to name handler mode.
  model.exception_return(exc_return::kHandler);
  EXPECT_FALSE(model.thumb()) << "back in ARM state, from the frame";
}

TEST_F(Model, UnreadableVectorTakesHardFaultWithVecttbl) {
  // A table in RAM that RAM's end cuts off after exception 31: IRQ 20's entry
  // lies past it, HardFault's within.
  const std::uint32_t table = kRamEnd - 0x80;
  scb.write(kVtor, table, 4);
  const std::uint32_t hard_fault = handler_address(exc::HardFault) | 1;
  // Copied into RAM by hand, since set_vector() only reaches the table in flash.
  std::memcpy(core.ram() + (table - kRamBase) + 4 * exc::HardFault, &hard_fault, 4);
  set_thread_registers();
  pend_irq(20, 0x40);
  const Transition t = model.enter(exc::FirstIrq + 20, core.reg(Reg::Pc));
  EXPECT_FALSE(t.locked_up);
  EXPECT_TRUE(nvic.active(exc::HardFault));
  // Its handler was never entered, so the interrupt must not lose its pending state.
  EXPECT_TRUE(nvic.pending(exc::FirstIrq + 20));
  EXPECT_EQ(scb.hfsr(), Scb::kVecttbl);
  EXPECT_EQ(core.reg(Reg::Pc), handler_address(exc::HardFault));
  nvic.set_pending(exc::Nmi, true);
  scb.write(kVtor, 0x3FFFFF80, 4);  // into nothing
  // The failed vector read would need HardFault, which is already active, and its entry is
  // unreadable through this table too.
  EXPECT_TRUE(model.enter(exc::Nmi, core.reg(Reg::Pc)).locked_up) << "nothing left to take it";
}

struct EscalationCase {
  const char* name;
  bool enabled;
  std::uint8_t fault_priority;
  // An exception number, not an IRQ number.
  int running;  // 0: thread; else the active exception
  std::uint8_t running_priority;
  int expected;  // 0: lockup
};

class Escalation : public Model, public ::testing::WithParamInterface<EscalationCase> {};

TEST_P(Escalation, FaultGoesToItsHandlerHardFaultOrLockup) {
  const EscalationCase& c = GetParam();
  nvic.set_fault_enabled(exc::BusFault, c.enabled);
  nvic.set_priority(exc::BusFault, c.fault_priority);
  set_thread_registers();
  // HardFault has no IRQ number, so pend_irq() cannot pend it.
  if (c.running == exc::HardFault) {
    nvic.set_pending(exc::HardFault, true);
    model.enter(exc::HardFault, core.reg(Reg::Pc));
  } else if (c.running != 0) {
    pend_irq(c.running - exc::FirstIrq, c.running_priority);
    model.enter(c.running, core.reg(Reg::Pc));
  }
  const Transition t = model.take_fault(exc::BusFault, 0x08000300);
  if (c.expected == 0) {
    EXPECT_TRUE(t.locked_up);
    EXPECT_NE(model.lockup_reason().find("BusFault"), std::string::npos) << model.lockup_reason();
    return;
  }
  EXPECT_FALSE(t.locked_up);
  EXPECT_EQ(nvic.current(), c.expected);
  // FORCED marks a fault that was escalated; one that reaches its own handler leaves HFSR at 0.
  EXPECT_EQ(scb.hfsr(), c.expected == exc::HardFault ? Scb::kForced : 0u);
}

// A fault handler must be enabled and strictly more urgent than what is running: 0x40 against 0x40
// escalates, 0x20 against 0x40 does not. Inside HardFault even priority 0x00 is not enough, and
// there is nothing left to escalate to.
INSTANTIATE_TEST_SUITE_P(
    Cases, Escalation,
    ::testing::Values(EscalationCase{"enabled_from_thread", true, 0x00, 0, 0, exc::BusFault},
                      EscalationCase{"disabled_escalates", false, 0x00, 0, 0, exc::HardFault},
                      EscalationCase{"enabled_but_not_above_the_handler", true, 0x40, exc::FirstIrq + 1, 0x40,
                                     exc::HardFault},
                      EscalationCase{"enabled_above_the_handler", true, 0x20, exc::FirstIrq + 1, 0x40, exc::BusFault},
                      EscalationCase{"inside_hardfault_locks_up", true, 0x00, exc::HardFault, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Model, FrameOutsideRamOrUnreadableVectorLocksUp) {
  set_thread_registers();
  // 32 bytes down from here is 16 bytes below the RAM base.
  core.set_reg(Reg::Sp, kRamBase + 0x10);  // the frame would start below RAM
  pend_irq(1, 0x40);
  Transition t = model.enter(exc::FirstIrq + 1, core.reg(Reg::Pc));
  EXPECT_TRUE(t.locked_up);
  EXPECT_NE(model.lockup_reason().find("outside RAM"), std::string::npos) << model.lockup_reason();

  // A good stack again, so that only the vector fetch can fail this time.
  core.set_reg(Reg::Sp, kRamBase + 0x800);
  scb.write(kVtor, 0x3FFFFF80, 4);  // into nothing
  t = model.enter(exc::FirstIrq + 1, core.reg(Reg::Pc));
  EXPECT_TRUE(t.locked_up);
  EXPECT_NE(model.lockup_reason().find("vector"), std::string::npos) << model.lockup_reason();
}

// A frame that runs past RAM's end is stacked as far as RAM goes before the
// lockup; a return whose frame lies past it locks up as a return.
TEST_F(Model, FramePastRamsEndLocksUpOnEntryAndOnReturn) {
  set_thread_registers();
  core.set_reg(Reg::Sp, kRamEnd + 16);  // r0-r3 in RAM, the rest past it
  pend_irq(1, 0x40);
  Transition t = model.enter(exc::FirstIrq + 1, core.reg(Reg::Pc));
  EXPECT_TRUE(t.locked_up);
  EXPECT_NE(model.lockup_reason().find("outside RAM (SP"), std::string::npos) << model.lockup_reason();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(word(kRamEnd - 16 + 4 * i), 0x100u + i) << "word " << i;

  set_thread_registers();
  core.set_reg(Reg::Sp, kRamBase + 0x800);
  t = model.enter(exc::FirstIrq + 1, core.reg(Reg::Pc));
  ASSERT_FALSE(t.locked_up);
  // Moved after a good entry, so the lockup comes from reading the frame and not from writing it.
  core.set_reg(Reg::Sp, kRamEnd - 16);  // the frame's second half past RAM's end
  t = model.exception_return(exc_return::kThread);
  EXPECT_TRUE(t.locked_up);
  EXPECT_NE(model.lockup_reason().find("outside RAM on return"), std::string::npos) << model.lockup_reason();
}

TEST_F(Model, SvcPendsWhenItCanRunElseHardFault) {
  set_thread_registers();
  // The call only pends SVCall and costs no cycles; entering the handler is a separate step.
  EXPECT_EQ(model.supervisor_call(0x08000202).cycles, 0u);
  EXPECT_TRUE(nvic.pending(exc::SVCall));
  // Cleared so that the next check on pending state speaks for the second call alone.
  nvic.set_pending(exc::SVCall, false);
  // With PRIMASK set no configurable priority can pre-empt, SVCall's included, so the call has to
  // escalate.
  core.set_reg(Reg::Primask, 1);
  model.supervisor_call(0x08000202);
  EXPECT_FALSE(nvic.pending(exc::SVCall));
  EXPECT_TRUE(nvic.active(exc::HardFault));
  EXPECT_EQ(scb.hfsr(), Scb::kForced) << "escalated";
  EXPECT_TRUE(model.supervisor_call(0x08000300).locked_up) << "svc inside HardFault";
}

// WFI ends for an exception that would pre-empt with PRIMASK clear; one that
// BASEPRI or the running handler's priority holds back does not end it.
TEST_F(Model, SleepEndsOnlyForAnExceptionThatCouldBeTaken) {
  set_thread_registers();
  core.set_reg(Reg::Basepri, 0x40);
  // 0x80 is less urgent than the BASEPRI level 0x40, so it is masked.
  pend_irq(1, 0x80);
  EXPECT_FALSE(model.wakes_from_sleep()) << "masked by BASEPRI";
  core.set_reg(Reg::Basepri, 0);
  core.set_reg(Reg::Primask, 1);
  EXPECT_TRUE(model.wakes_from_sleep()) << "PRIMASK does not keep the core asleep";
  EXPECT_EQ(model.exception_to_take(), 0) << "but the exception waits";
  model.hold(true);
  EXPECT_FALSE(model.wakes_from_sleep()) << "held";
}

TEST_F(Model, SleepOnExitKeepsTheFrameAndTailChainsOnWake) {
  scb.write(kScr, 1u << 1, 4);  // SLEEPONEXIT
  set_thread_registers();
  pend_irq(1, 0x40);
  model.enter(exc::FirstIrq + 1, core.reg(Reg::Pc));
  const std::uint32_t frame = core.reg(Reg::Sp);
  const Transition out = model.exception_return(exc_return::kThread);
  EXPECT_TRUE(out.sleep_on_exit);
  EXPECT_EQ(out.cycles, 0u);
  EXPECT_EQ(core.reg(Reg::Sp), frame) << "nothing unstacked";
  // The handler has finished although its frame is still on the stack; this is the state in which
  // the core sleeps.
  EXPECT_FALSE(nvic.any_active());

  pend_irq(2, 0x40);
  ASSERT_TRUE(model.wakes_from_sleep());
  // Takes the EXC_RETURN of the return that went to sleep, since the frame kept on the stack still
  // belongs to that context.
  const Transition woken = model.wake_on_exit(exc_return::kThread);
  EXPECT_EQ(woken.cycles, ExceptionModel::kTailChainCycles);
  EXPECT_EQ(core.reg(Reg::Pc), handler_address(exc::FirstIrq + 2));
  EXPECT_EQ(core.reg(Reg::Sp), frame);

  // With SLEEPONEXIT still set, this return would put the core back to sleep instead of
  // unstacking.
  scb.write(kScr, 0, 4);
  const Transition last = model.exception_return(exc_return::kThread);
  EXPECT_FALSE(last.sleep_on_exit);
  EXPECT_EQ(last.cycles, ExceptionModel::kReturnCycles);
  EXPECT_EQ(core.reg(Reg::Pc), 0x08000200u) << "back in the thread at last";
}

TEST_F(Model, SleepOnExitDoesNotApplyToANestedReturn) {
  scb.write(kScr, 1u << 1, 4);
  set_thread_registers();
  pend_irq(1, 0x80);
  model.enter(exc::FirstIrq + 1, core.reg(Reg::Pc));
  pend_irq(2, 0x40);
  model.enter(exc::FirstIrq + 2, handler_address(exc::FirstIrq + 1) + 4);
  // Goes back to IRQ 1's handler, which still has work to do; sleep on exit applies only to a
  // return to thread mode.
  const Transition t = model.exception_return(exc_return::kHandler);
  EXPECT_FALSE(t.sleep_on_exit);
  EXPECT_EQ(core.reg(Reg::Pc), handler_address(exc::FirstIrq + 1) + 4);
}

}  // namespace
}  // namespace vboard
