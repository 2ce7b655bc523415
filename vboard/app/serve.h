// `vboard serve IMAGE`: the board in a web browser. One board, run in virtual
// time at the speed the page asks for, shown to every tab that opens the page
// on 127.0.0.1; the page's files are compiled in (web/).
//
// The page talks over one WebSocket (/ws). The server sends, once a frame
// (about 30 a second), what changed since the frame before: virtual time,
// LED brightness over the frame, keys, the display's cells, reports; a tab
// whose link falls behind skips frames and then gets the whole state. The
// page sends one command a message, a line of words:
//   key PIN down|up      PA0-PA3 held by this tab (released when it closes)
//   latch PIN on|off     a key kept down for every tab until unlatched
//   reset                the reset line (a warm reset, as run's --reset)
//   run | pause
//   speed 1|10|100|max   virtual time per wall second
//   program NAME         restart with another image of the image's folder
//   view ID FROM TO N    the analyser's waveforms from FROM to TO (durations
//                        such as 1500000ns) in N columns, answered to this
//                        tab alone
// A malformed or unknown command is answered with an error and changes
// nothing. GET /download/trace.txt and /download/board.vcd give the pin trace
// and the VCD of the run so far.
#pragma once

#include <stdexcept>

#include "cli_options.h"

namespace vboard {

// The port cannot be listened on (in use, or not allowed).
class ServeListenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs until SIGINT or SIGTERM and returns the status of that signal
// (exit_status.h). Throws ImageError for a bad image, ServeListenError.
int run_serve(const cli::Command& command);

}  // namespace vboard
