// vboard: runs a firmware image on the virtual board. See cli::usage().
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "cli_options.h"
#include "image/elf_image.h"
#include "output/lcd_view.h"
#include "output/led_bank_view.h"
#include "output/pin_trace.h"
#include "output/vcd_writer.h"
#include "parts/hd44780_module.h"

namespace {

using namespace vboard;
using Clock = std::chrono::steady_clock;

constexpr int kExitBadInput = 2;
constexpr SimDuration kRealtimeSlice = milliseconds(10);

volatile std::sig_atomic_t g_interrupted = 0;
void on_interrupt(int) { g_interrupted = 1; }

void fail_line(const std::string& message) { std::cerr << "vboard: " << message << std::endl; }

// A named output: standard output for "-", else a file we own.
struct Output {
  std::ostream* stream = nullptr;
  std::unique_ptr<std::ofstream> file;
};

Output open_output(const std::string& path, const char* option) {
  Output out;
  if (path == "-") {
    out.stream = &std::cout;
    return out;
  }
  out.file = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
  if (!*out.file) throw cli::UsageError("cannot write \"" + path + "\" for " + option);
  out.stream = out.file.get();
  return out;
}

std::string utc_date() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

Clock::duration wall_duration(SimDuration d) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(to_seconds(d)));
}

int run(const cli::RunOptions& options) {
  // Read the image before creating any output, so a bad image leaves no files.
  const ElfImage image = ElfImage::from_file(options.image);

  BoardOptions board_options;
  board_options.hse_present = options.hse_present;
  board_options.display_present = options.display_present;
  board_options.lse_present = options.lse_present;
  board_options.resets = options.resets;
  board_options.record_writes = false;
  board_options.fast_forward = options.fast_forward;
  board_options.holds = options.holds;
  Board board(board_options);
  board.diagnostics().set_echo(true);  // the board prints each new report itself
  board.load(image);

  std::optional<Output> trace_out;
  std::optional<Output> vcd_out;
  std::unique_ptr<PinTrace> trace;
  std::unique_ptr<VcdWriter> vcd;
  if (options.trace) {
    trace_out = open_output(*options.trace, "--trace");
    trace = std::make_unique<PinTrace>(*trace_out->stream, options.realtime);
  }
  if (options.vcd) {
    vcd_out = open_output(*options.vcd, "--vcd");
    vcd = std::make_unique<VcdWriter>(*vcd_out->stream, board.board_pins(), utc_date());
  }
  std::optional<Output> lcd_out;
  std::unique_ptr<LcdView> lcd;
  if (options.lcd) {
    lcd_out = open_output(*options.lcd, "--lcd");
    lcd = std::make_unique<LcdView>(*lcd_out->stream);
  }
  std::unique_ptr<LedBankView> leds;
  if (options.leds) leds = std::make_unique<LedBankView>(std::cout);
  if (trace) board.add_pin_observer(*trace);
  if (vcd) board.add_pin_observer(*vcd);
  if (leds) board.add_pin_observer(*leds);
  if (Hd44780Module* display = board.display()) {
    if (lcd) display->add_screen_observer([&lcd](const Hd44780Screen& s, SimTime t) { lcd->on_screen_change(s, t); });
    if (leds)
      display->add_screen_observer([&leds](const Hd44780Screen& s, SimTime t) { leds->on_screen_change(s, t); });
  }

  const SimTime start = board.now();
  const SimTime end = options.run_for > std::numeric_limits<SimTime>::max() - start
                          ? std::numeric_limits<SimTime>::max()
                          : start + options.run_for;
  const auto wall_start = Clock::now();
  if (options.realtime) {
    // Short slices, each started only once the wall clock has reached its end,
    // so simulated time never runs ahead of the wall clock. Ctrl-C ends the run
    // cleanly, with a complete VCD file and the summary.
    std::signal(SIGINT, on_interrupt);
    while (board.now() < end && !g_interrupted) {
      const SimTime next = end - board.now() > kRealtimeSlice ? board.now() + kRealtimeSlice : end;
      std::this_thread::sleep_until(wall_start + wall_duration(next - start));
      if (g_interrupted) break;
      board.run_until(next);
      if (leds) leds->flush();
    }
    std::signal(SIGINT, SIG_DFL);
  } else {
    board.run_until(end);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();

  if (vcd) vcd->finish(board.now());
  if (leds) leds->flush();
  std::cout.flush();
  if (vcd_out && vcd_out->file && !*vcd_out->file) fail_line("error writing \"" + *options.vcd + "\"");
  if (trace_out && trace_out->file && !trace_out->file->flush())
    fail_line("error writing \"" + *options.trace + "\"");
  if (lcd_out && lcd_out->file && !lcd_out->file->flush()) fail_line("error writing \"" + *options.lcd + "\"");

  const SimDuration simulated = board.now() - start;
  char ratio[48] = "";
  if (wall > 0) std::snprintf(ratio, sizeof ratio, ", %.1fx real time", to_seconds(simulated) / wall);
  char wall_text[32];
  std::snprintf(wall_text, sizeof wall_text, "%.3f", wall);
  if (g_interrupted) std::cerr << "vboard: interrupted\n";
  std::cerr << "vboard: simulated " << format_seconds(simulated) << " s, " << board.instructions()
            << " instructions, wall " << wall_text << " s" << ratio << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    const cli::Command command = cli::parse_command_line(args);
    if (command.help) {
      std::cout << cli::usage();
      return 0;
    }
    return run(command.run);
  } catch (const cli::UsageError& e) {
    fail_line(e.what());
    return kExitBadInput;
  } catch (const ImageError& e) {
    fail_line(e.what());
    return kExitBadInput;
  } catch (const std::exception& e) {
    fail_line(std::string("error: ") + e.what());
    return 1;
  }
}
