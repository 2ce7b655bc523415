/*
 * Builds a board from an ELF image and its options, then feeds the board's pin and screen changes
 * to the requested outputs. Pin observers are registered with the address of end_ and the screen
 * lambdas read it at each change, so end_at() still takes effect after attach().
 */
#include "session/session.h"

#include "image/elf_image.h"
#include "output/lcd_view.h"
#include "output/pin_trace.h"
#include "output/vcd_writer.h"
#include "parts/hd44780_module.h"

namespace vboard {

Session::Session(SessionOptions options) : options_(std::move(options)) {
  const ElfImage image = ElfImage::from_file(options_.image);
  BoardOptions board = options_.board;
  // Only this copy gets the bounced holds; options() still returns them as pressed.
  board.holds = bounced_holds(board.holds, options_.bounce);
  board_ = std::make_unique<Board>(board);
  board_->diagnostics().set_echo(options_.echo_reports);
  board_->load(image);
}

// Defined here because unique_ptr needs the complete LcdView and PinTrace to delete them, and the
// header only declares them.
Session::~Session() = default;

void Session::attach(const SessionOutputs& outputs, SimTime end) {
  end_ = end;
  if (outputs.trace) trace_ = std::make_unique<PinTrace>(*outputs.trace, outputs.trace_flush_each_line);
  if (outputs.vcd) vcd_ = std::make_unique<VcdWriter>(*outputs.vcd, board_->board_pins(), outputs.vcd_timescale);
  if (outputs.lcd) lcd_ = std::make_unique<LcdView>(*outputs.lcd);
  if (outputs.leds) leds_ = std::make_unique<LedBankView>(*outputs.leds, outputs.leds_mode, outputs.leds_latest);
  for (PinObserver* o : {static_cast<PinObserver*>(trace_.get()), static_cast<PinObserver*>(vcd_.get()),
                         static_cast<PinObserver*>(leds_.get())})
    if (o) board_->add_pin_observer(*o, &end_);  // up to the run's end, as it stands
  if (Hd44780Module* display = board_->display()) {
    if (lcd_)
      display->add_screen_observer([this](const Hd44780Screen& s, SimTime t) {
        // A change exactly at end_ is still shown.
        if (t <= end_) lcd_->on_screen_change(s, t);
      });
    if (leds_)
      display->add_screen_observer([this](const Hd44780Screen& s, SimTime t) {
        if (t <= end_) leds_->on_screen_change(s, t);
      });
  }
}

void Session::finish(SimTime stopped) {
  if (vcd_) vcd_->finish(stopped);
  if (leds_) leds_->finish(stopped);
}

}  // namespace vboard
