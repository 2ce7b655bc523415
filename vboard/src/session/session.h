// One running board for every front end (`run`, scenarios, the GDB server,
// the interactive view, the page): the image read, the board built from the
// board options with its holds bounced, the program loaded and reset; and the
// outputs that watch it (pin trace, VCD, display text, LED bank), each
// hearing the board up to the run's end.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "board/board.h"
#include "bounce/key_bounce.h"
#include "output/led_bank_view.h"
#include "output/vcd_writer.h"
#include "time/sim_time.h"

namespace vboard {

class LcdView;
class PinTrace;

struct SessionOptions {
  std::string image;      // the ELF file
  BoardOptions board;     // its holds as pressed, before any bounce
  BounceSettings bounce;  // every press and release bounces so
  bool echo_reports = false;  // the board prints each new report on standard error
};

// Where the outputs go; each stream must outlive the session.
struct SessionOutputs {
  std::ostream* trace = nullptr;
  bool trace_flush_each_line = false;
  std::ostream* vcd = nullptr;
  VcdWriter::Timescale vcd_timescale;
  std::ostream* lcd = nullptr;
  std::ostream* leds = nullptr;
  LedBankView::Mode leds_mode = LedBankView::Mode::Brightness;
  SimTime leds_latest = 0;  // the LED lines' times up to this keep one width
};

class Session {
 public:
  // Reads the image and builds the board, reset at time 0. Throws ImageError.
  explicit Session(SessionOptions options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const SessionOptions& options() const { return options_; }
  Board& board() { return *board_; }

  // Attaches the outputs; each hears the changes up to `end` (the core
  // finishes the instruction it is in when the end comes, and the events of
  // those few cycles are not part of the run asked for). Once, before the
  // board runs.
  void attach(const SessionOutputs& outputs, SimTime end = kNever);
  // Moves the outputs' end earlier, to where a scenario finished.
  void end_at(SimTime end) { end_ = end; }
  LedBankView* leds() { return leds_.get(); }
  const VcdWriter* vcd() const { return vcd_.get(); }
  // Closes the VCD and the LED view at `stopped`, where the run ended.
  void finish(SimTime stopped);

 private:
  SessionOptions options_;
  std::unique_ptr<Board> board_;
  std::unique_ptr<PinTrace> trace_;
  std::unique_ptr<VcdWriter> vcd_;
  std::unique_ptr<LcdView> lcd_;
  std::unique_ptr<LedBankView> leds_;
  SimTime end_ = kNever;
};

}  // namespace vboard
