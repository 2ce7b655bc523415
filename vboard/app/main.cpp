// vboard: runs a firmware image on the virtual board. See cli::usage().
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "board/board.h"
#include "cli_options.h"
#include "exit_status.h"
#include "output_buffer.h"
#include "interactive_view.h"
#include "plot.h"
#include "run_outputs.h"
#include "serve.h"
#include "gdb/board_target.h"
#include "gdb/gdb_server.h"
#include "image/elf_image.h"
#include "output/led_bank_view.h"
#include "output/timing_diagram.h"
#include "scenario/scenario_reader.h"
#include "scenario/scenario_runner.h"
#include "session/session.h"

namespace {

using namespace vboard;
using Clock = std::chrono::steady_clock;

using namespace vboard::cli;  // the exit statuses (exit_status.h)

// Simulated time between two looks at signals, outputs and the stuck flag:
// short enough that Ctrl-C ends even a busy run within a fraction of a second.
constexpr SimDuration kSlice = milliseconds(10);

volatile std::sig_atomic_t g_signal = 0;
void on_signal(int signal) {
  if (g_signal != 0) {
    // A second Ctrl-C: stop at once.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  g_signal = signal;
  cli::OutputBuffer::give_up_blocked_writes();
}

void fail_line(const std::string& message) { std::cerr << "vboard: " << message << std::endl; }

Clock::duration wall_duration(SimDuration d) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(to_seconds(d)));
}

// SIGINT and SIGTERM end the run between two slices; without SA_RESTART, a
// write blocked on an output returns, and the output is given up. A closed
// pipe and an exceeded file-size limit fail the write (EPIPE, EFBIG) instead
// of killing the run.
void catch_signals() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}


int run(const cli::RunOptions& options) {
  check_output_names(options);
  if (options.interactive) return run_interactive(options);
  // Read the scenario and the image before creating any output, so bad input
  // leaves no files.
  std::optional<Scenario> scenario;
  if (options.scenario) scenario = read_scenario_file(*options.scenario);
  if (scenario) check_program(*scenario, options.image);
  Session session(cli::session_options(options));
  Board& board = session.board();
  // A scenario runs until its last step, window or hold is over.
  std::unique_ptr<ScenarioRunner> runner;
  if (scenario) runner = std::make_unique<ScenarioRunner>(board, *scenario, session.options().bounce);

  const SimTime start = board.now();
  SimTime end = runner || options.run_for > std::numeric_limits<SimTime>::max() - start
                          ? std::numeric_limits<SimTime>::max()
                          : start + options.run_for;

  // The GDB port is had before any output is opened: a port in use leaves
  // every file as it was.
  std::unique_ptr<gdb::BoardTarget> target;
  std::unique_ptr<gdb::GdbServer> server;
  if (options.gdb_port) {
    target = std::make_unique<gdb::BoardTarget>(board, end);
    server = std::make_unique<gdb::GdbServer>(*target, *options.gdb_port);
  }

  check_outputs_can_be_opened(options);
  StandardOutput standard_output;
  std::vector<Output> outputs;
  outputs.reserve(3);
  SessionOutputs watch;
  if (options.trace) {
    watch.trace = outputs.emplace_back(open_output(*options.trace, "--trace", &standard_output)).stream;
    watch.trace_flush_each_line = options.realtime;
  }
  if (options.vcd) {
    watch.vcd = outputs.emplace_back(open_output(*options.vcd, "--vcd", &standard_output)).stream;
    watch.vcd_timescale = options.vcd_timescale;
  }
  if (options.lcd) watch.lcd = outputs.emplace_back(open_output(*options.lcd, "--lcd", &standard_output)).stream;
  Output leds_out{"-", "--leds", &std::cout, &standard_output.buffer(), nullptr, nullptr};
  if (options.leds) {
    watch.leds = &std::cout;
    watch.leds_mode = options.leds_edges ? LedBankView::Mode::Edges : LedBankView::Mode::Brightness;
    // A run without a known end (a scenario's, a debugger's) aligns times up to 999 s.
    watch.leds_latest = end != std::numeric_limits<SimTime>::max() ? end : seconds(999);
  }
  session.attach(watch, end);
  // The run and its outputs end where the scenario does.
  if (runner)
    runner->on_finish([&end, &session](SimTime at) {
      end = at;
      session.end_at(at);
    });
  LedBankView* const leds = session.leds();
  const auto check_outputs = [&] {
    for (Output& o : outputs) o.check();
    if (leds) leds_out.check();
  };

  // Short slices: between them a signal ends the run cleanly, a failed output
  // stops it, and a stuck program ends it. In real time each slice starts
  // only once the wall clock has reached its end, so simulated time never
  // runs ahead of the wall clock.
  catch_signals();
  const auto wall_start = Clock::now();
  int status = kExitRanToTheEnd;
  std::string failure;
  try {
    if (server) {
      // Virtual time runs only while gdb lets the program run; a signal
      // halts it and ends the session.
      server->serve([&server] { std::cerr << "vboard: waiting for gdb on 127.0.0.1:" << server->port() << std::endl; },
                    [] { return g_signal != 0; });
      check_outputs();
    }
    while (!options.gdb_port && board.now() < end && !g_signal && !board.stuck() && !(runner && runner->finished())) {
      const SimTime next = end - board.now() > kSlice ? board.now() + kSlice : end;
      if (options.realtime) std::this_thread::sleep_until(wall_start + wall_duration(next - start));
      if (g_signal) break;
      board.run_until(next);
      if (leds && options.realtime) {
        leds->advance_to(board.now());
        leds->flush();
      }
      check_outputs();
    }
  } catch (const OutputError& e) {
    failure = e.what();
    status = kExitOutputFailed;
  }
  const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
  // The instant the outputs end at: the end asked for, or where the run stopped.
  const SimTime stopped = std::min(board.now(), end);

  session.finish(stopped);
  for (Output& o : outputs) {
    try {
      o.flush();
    } catch (const OutputError& e) {
      if (failure.empty()) failure = e.what();
      status = kExitOutputFailed;
    }
  }
  if (leds) {
    try {
      leds_out.flush();
    } catch (const OutputError& e) {
      if (failure.empty()) failure = e.what();
      status = kExitOutputFailed;
    }
  }
  if (!failure.empty()) fail_line(failure);

  const SimDuration simulated = stopped - start;
  if (g_signal) fail_line(std::string("interrupted by ") + signal_name(g_signal) + " at " + format_seconds(stopped) + " s");
  if (board.diagnostics().dropped() != 0) fail_line(board.diagnostics().cap_message());
  if (board.stuck()) fail_line("the program is stuck (reported above); the run ended at " + format_seconds(stopped) + " s");
  bool expectations_hold = true;
  if (runner) {
    for (const std::string& line : runner->failures()) std::cerr << line << '\n';
    expectations_hold = runner->failures().empty() && runner->finished();
    std::cerr << "vboard: scenario " << scenario->file << ": " << runner->checked()
              << (runner->checked() == 1 ? " expectation checked, " : " expectations checked, ")
              << (runner->failures().empty() ? std::string("all hold")
                                             : std::to_string(runner->failures().size()) + " failed")
              << (runner->finished() ? "" : ", ended early") << std::endl;
  }
  std::cerr << "vboard: " << summary_line(simulated, board.instructions(), wall) << std::endl;
  if (status != kExitRanToTheEnd) return status;
  if (g_signal) return kExitSignalBase + g_signal;
  if (board.stuck()) return kExitStuck;
  if (!expectations_hold) return kExitExpectationFailed;
  return kExitRanToTheEnd;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    const bool help = std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "-h" || a == "--help"; });
    if (!help && !args.empty() && args[0] == "plot") return run_plot(parse_plot(std::span(args).subspan(1)));
    const cli::Command command = cli::parse_command_line(args);
    if (command.help) {
      std::cout << cli::usage();
      return 0;
    }
    if (command.serve) return run_serve(command);
    return run(command.run);
  } catch (const cli::UsageError& e) {
    fail_line(e.what());
    return kExitBadInput;
  } catch (const ImageError& e) {
    fail_line(e.what());
    return kExitBadInput;
  } catch (const TraceError& e) {
    fail_line(e.what());
    return kExitBadInput;
  } catch (const ScenarioError& e) {
    fail_line(e.what());
    return kExitBadInput;
  } catch (const OutputError& e) {
    fail_line(e.what());
    return kExitOutputFailed;
  } catch (const gdb::GdbServer::ListenError& e) {
    fail_line(e.what());
    return kExitGdbPort;
  } catch (const ServeListenError& e) {
    fail_line(e.what());
    return kExitGdbPort;
  } catch (const std::exception& e) {
    fail_line(std::string("error: ") + e.what());
    return 1;
  }
}
