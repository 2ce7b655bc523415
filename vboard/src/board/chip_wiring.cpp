// The STM32F103VB's register blocks. To model a block: write its model in its
// own files, then give its row a factory (and, where it has interrupts, list
// the outputs the model names).
#include "board/chip_wiring.h"

#include <stdexcept>
#include <string>

#include "board/model_context.h"
#include "common/interrupt_lines.h"
#include "core_peripherals/nvic_registers.h"
#include "core_peripherals/scb.h"
#include "core_peripherals/systick.h"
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

namespace vboard {

namespace {

constexpr RccBit ahb(std::uint8_t bit) { return {PeripheralBus::Ahb, bit}; }
constexpr RccBit apb2(std::uint8_t bit) { return {PeripheralBus::Apb2, bit}; }
constexpr RccBit apb1(std::uint8_t bit) { return {PeripheralBus::Apb1, bit}; }
constexpr std::nullopt_t none = std::nullopt;
constexpr ResetDomain kCore = ResetDomain::Core, kSystem = ResetDomain::System, kBackup = ResetDomain::Backup,
                      kPowerOn = ResetDomain::PowerOn;

template <std::uint8_t kPort>
PeripheralModel& gpio_port(ModelContext& c) {
  return c.make<GpioPort>(kPort, c.scheduler, c.diagnostics);
}

PeripheralModel& afio_model(ModelContext& c) {
  Afio& a = c.make<Afio>(c.diagnostics);
  a.connect_debug_pins(c.model<GpioPort>("GPIOA"), c.model<GpioPort>("GPIOB"));
  return a;
}

template <TimerId kId>
PeripheralModel& timer(ModelContext& c) {
  Timer& t = c.make<Timer>(kId, c.scheduler, c.diagnostics, c.rcc, c.gate);
  t.connect_pins(c.model<Afio>("AFIO"), c.gpio_ports());
  c.rcc.on_change([&t] { t.clock_changed(); });
  return t;
}

PeripheralModel& exti_model(ModelContext& c) {
  Exti& e = c.make<Exti>(c.diagnostics, c.model<Afio>("AFIO"));
  for (GpioPort* port : c.gpio_ports())
    if (port) port->add_input_listener(e);
  return e;
}

// The RTC's alarm pulse is EXTI line 17's input.
PeripheralModel& rtc_model(ModelContext& c) {
  Rtc& r = c.make<Rtc>(c.scheduler, c.diagnostics, c.rcc, c.pwr);
  Exti& exti = c.model<Exti>("EXTI");
  r.on_signal([&exti](RtcSignal signal, bool high, SimTime) {
    if (signal == RtcSignal::Alarm) exti.set_line_level(Exti::kRtcAlarmLine, high);
  });
  return r;
}

// BKP owns the tamper pin PC13 and can put the RTC's pulses on it.
PeripheralModel& bkp_model(ModelContext& c) {
  Bkp& b = c.make<Bkp>(c.scheduler, c.diagnostics, c.pwr);
  b.connect_tamper_pin(c.model<GpioPort>("GPIOC"));
  c.model<Rtc>("RTC").on_signal([&b](RtcSignal signal, bool high, SimTime when) { b.rtc_signal(signal, high, when); });
  return b;
}

PeripheralModel& dbgmcu_model(ModelContext& c) { return c.make<Dbgmcu>(c.diagnostics); }

// The watchdog counts the LSI and can be frozen by DBGMCU; its timeout resets the system.
PeripheralModel& iwdg_model(ModelContext& c) {
  const Dbgmcu& dbgmcu = c.model<Dbgmcu>("DBGMCU");
  Iwdg& w = c.make<Iwdg>(c.scheduler, c.diagnostics, c.rcc, c.request_system_reset, &dbgmcu);
  c.rcc.on_change([&w] { w.conditions_changed(); });
  c.model<Dbgmcu>("DBGMCU").on_change([&w] { w.conditions_changed(); });
  return w;
}

}  // namespace

const ChipWiring& chip_wiring() {
  static const ChipWiring kWiring = {
      // name      base        size    clock gate  reset bit  domain   interrupt outputs -> NVIC     model
      // The core's own blocks, mapped and reset by the CPU at the places the
      // architecture gives them (their models' kBase).
      {"SysTick", SysTick::kBase, 0x10, none, none, kCore, {}, nullptr},
      {"NVIC", NvicRegisters::kBase, 0x400, none, none, kCore, {}, nullptr},
      {"SCB", Scb::kBase, 0x100, none, none, kCore, {}, nullptr},
      // Modelled blocks. PWR's PVD output reaches the NVIC through EXTI line 16.
      {"PWR", 0x40007000, 0x400, apb1(28), apb1(28), kSystem, {}, [](ModelContext& c) -> PeripheralModel& { return c.pwr; }},
      {"RCC", 0x40021000, 0x400, none, none, kSystem, {{"global", 5}},
       [](ModelContext& c) -> PeripheralModel& { return c.rcc; }},
      // FLITF's enable bit stops the interface's clock in sleep mode only. Its
      // interrupt (IRQ 4, end of programming and errors) is not modelled.
      {"FLASH", 0x40022000, 0x400, none, none, kSystem, {},
       [](ModelContext& c) -> PeripheralModel& { return c.make<FlashInterface>(c.diagnostics, &c.rcc); }},
      {"GPIOA", 0x40010800, 0x400, apb2(2), apb2(2), kSystem, {}, gpio_port<0>},
      {"GPIOB", 0x40010C00, 0x400, apb2(3), apb2(3), kSystem, {}, gpio_port<1>},
      {"GPIOC", 0x40011000, 0x400, apb2(4), apb2(4), kSystem, {}, gpio_port<2>},
      {"GPIOD", 0x40011400, 0x400, apb2(5), apb2(5), kSystem, {}, gpio_port<3>},
      {"GPIOE", 0x40011800, 0x400, apb2(6), apb2(6), kSystem, {}, gpio_port<4>},
      {"AFIO", 0x40010000, 0x400, apb2(0), apb2(0), kSystem, {}, afio_model},
      {"TIM1", 0x40012C00, 0x400, apb2(11), apb2(11), kSystem,
       {{"break", 24}, {"update", 25}, {"trigger_com", 26}, {"compare", 27}}, timer<TimerId::Tim1>},
      {"TIM2", 0x40000000, 0x400, apb1(0), apb1(0), kSystem, {{"global", 28}}, timer<TimerId::Tim2>},
      {"TIM3", 0x40000400, 0x400, apb1(1), apb1(1), kSystem, {{"global", 29}}, timer<TimerId::Tim3>},
      {"TIM4", 0x40000800, 0x400, apb1(2), apb1(2), kSystem, {{"global", 30}}, timer<TimerId::Tim4>},
      // After the timers: the ports tell their inputs to the timers first.
      {"EXTI", 0x40010400, 0x400, none, none, kSystem,
       {{"line0", 6}, {"line1", 7}, {"line2", 8}, {"line3", 9}, {"line4", 10}, {"lines5_9", 23},
        {"lines10_15", 40}, {"line16", 1}, {"line17", 41}, {"line18", 42}},
       exti_model},
      // The backup domain, after EXTI and the ports. RTC's alarm reaches the
      // NVIC through EXTI line 17.
      {"RTC", 0x40002800, 0x400, none, none, kBackup, {{"global", 3}}, rtc_model},
      // BKPRST resets the backup interface, not the registers behind it.
      {"BKP", 0x40006C00, 0x400, apb1(27), apb1(27), kBackup, {{"tamper", 2}}, bkp_model},
      // The debug block keeps its settings over system resets; the
      // independent watchdog has no clock gate and no reset bit.
      {"DBGMCU", 0xE0042000, 0x400, none, none, kPowerOn, {}, dbgmcu_model},
      {"IWDG", 0x40003000, 0x400, none, none, kSystem, {}, iwdg_model},
      // On the chip, not modelled: every access is reported.
      {"WWDG", 0x40002C00, 0x400, apb1(11), apb1(11), kSystem, {{"global", 0}}, nullptr},
      {"SPI2", 0x40003800, 0x400, apb1(14), apb1(14), kSystem, {{"global", 36}}, nullptr},
      {"USART2", 0x40004400, 0x400, apb1(17), apb1(17), kSystem, {{"global", 38}}, nullptr},
      {"USART3", 0x40004800, 0x400, apb1(18), apb1(18), kSystem, {{"global", 39}}, nullptr},
      {"I2C1", 0x40005400, 0x400, apb1(21), apb1(21), kSystem, {{"event", 31}, {"error", 32}}, nullptr},
      {"I2C2", 0x40005800, 0x400, apb1(22), apb1(22), kSystem, {{"event", 33}, {"error", 34}}, nullptr},
      // USB and CAN share their packet memory and two NVIC inputs.
      {"USB", 0x40005C00, 0x400, apb1(23), apb1(23), kSystem, {{"high_priority", 19}, {"low_priority", 20}}, nullptr},
      {"USB/CAN SRAM", 0x40006000, 0x400, none, none, kSystem, {}, nullptr},
      {"CAN", 0x40006400, 0x400, apb1(25), apb1(25), kSystem, {{"tx", 19}, {"rx0", 20}, {"rx1", 21}, {"sce", 22}},
       nullptr},
      {"ADC1", 0x40012400, 0x400, apb2(9), apb2(9), kSystem, {{"global", 18}}, nullptr},
      {"ADC2", 0x40012800, 0x400, apb2(10), apb2(10), kSystem, {{"global", 18}}, nullptr},
      {"SPI1", 0x40013000, 0x400, apb2(12), apb2(12), kSystem, {{"global", 35}}, nullptr},
      {"USART1", 0x40013800, 0x400, apb2(14), apb2(14), kSystem, {{"global", 37}}, nullptr},
      {"DMA1", 0x40020000, 0x400, ahb(0), none, kSystem,
       {{"channel1", 11}, {"channel2", 12}, {"channel3", 13}, {"channel4", 14}, {"channel5", 15}, {"channel6", 16},
        {"channel7", 17}},
       nullptr},
      {"CRC", 0x40023000, 0x400, ahb(6), none, kSystem, {}, nullptr},
  };
  return kWiring;
}

const BlockWiring& wiring_of(std::string_view name, const ChipWiring& wiring) {
  for (const BlockWiring& row : wiring)
    if (row.name == name) return row;
  throw std::invalid_argument("chip wiring: no block " + std::string(name));
}

int irq_of(std::string_view block, std::string_view output, const ChipWiring& wiring) {
  for (const InterruptWiring& w : wiring_of(block, wiring).interrupts)
    if (w.output == output) return w.irqn;
  throw std::invalid_argument("chip wiring: " + std::string(block) + " has no interrupt output " + std::string(output));
}

void connect_interrupts(const BlockWiring& row, PeripheralModel& model, InterruptLines& lines) {
  for (const InterruptWiring& w : row.interrupts) {
    InterruptOutput* output = model.interrupt_output(w.output);
    if (!output)
      throw std::logic_error("chip wiring: " + std::string(row.name) + " has no interrupt output " +
                             std::string(w.output));
    output->connect(lines, w.irqn);
  }
}

}  // namespace vboard
