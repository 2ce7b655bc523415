#include "serve.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include "board/board.h"
#include "common/quoted.h"
#include "common/words.h"
#include "exit_status.h"
#include "image/elf_image.h"
#include "interactive_session.h"
#include "output/vcd_writer.h"
#include "parts/board_pins.h"
#include "parts/hd44780_module.h"
#include "session/session.h"
#include "web_assets.h"

namespace vboard {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// About 30 frames a second. With kRunBudget at 24 ms, some 9 ms of each frame are left for sockets
// and commands.
constexpr auto kFrame = std::chrono::milliseconds(33);
// Wall time a frame may spend running the board; the rest is the network's.
constexpr auto kRunBudget = std::chrono::milliseconds(24);
// Virtual time run between two looks at the wall clock.
constexpr SimDuration kChunk = milliseconds(5);
// Further behind the asked speed than this many frames, the board stops
// catching up and runs as fast as it manages.
constexpr int kMostFramesBehind = 3;
// Frames a tab's link may hold before it skips to a whole state.
constexpr std::size_t kMostQueued = 4;
// Changes kept per pin for the analyser; the oldest half goes when full.
constexpr std::size_t kHistoryPerPin = std::size_t{1} << 18;
// Each recording (pin trace, VCD) stops growing at this size.
constexpr std::uintmax_t kRecordingLimit = std::uintmax_t{256} << 20;
// Bounds the work and the reply of one view command, since both can grow with the number of
// columns asked for.
constexpr std::size_t kMostColumns = 8192;
// Bytes in one message from a page. A longer one makes the read fail, which ends that tab's
// connection.
constexpr std::size_t kMessageLimit = 4096;

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Seconds as a JSON number, to the nanosecond.
std::string json_seconds(SimTime t) { return format_seconds(t); }

// A file that takes writes up to a limit and drops the rest, so a long run at
// full speed cannot fill the disk.
class CappedFile final : public std::streambuf {
 public:
  explicit CappedFile(const fs::path& path) { file_.open(path, std::ios::out | std::ios::binary | std::ios::trunc); }
  bool is_open() const { return file_.is_open(); }
  bool full() const { return full_; }
  void flush() { file_.pubsync(); }

 protected:
  // This buffer has no put area, so single characters arrive here. They go through xsputn to keep
  // the counting of the limit in one place.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    // The limit is tested before the write, so text that would cross it is dropped whole. full_
    // then stays set, so a shorter write that would still fit is dropped too and the file has no
    // gaps in the middle.
    if (full_ || written_ + static_cast<std::uintmax_t>(n) > kRecordingLimit) {
      full_ = true;
      return n;  // dropped: the stream stays good, the recording ends
    }
    written_ += static_cast<std::uintmax_t>(n);
    return file_.sputn(s, n);
  }
  int sync() override { return file_.pubsync(); }

 private:
  std::filebuf file_;
  std::uintmax_t written_ = 0;
  bool full_ = false;
};

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // Inserting from an empty file sets the fail bit of out, which does no harm: str() still gives
  // an empty string.
  out << in.rdbuf();
  return out.str();
}

// The pin trace and VCD of the run so far, in a folder of their own.
class Recording {
 public:
  Recording() {
    std::string pattern = (fs::temp_directory_path() / "vboard-serve-XXXXXX").string();
    // mkdtemp writes the name it chose over the XXXXXX in place, so pattern must be a string of
    // our own. Servers running side by side each get a separate folder.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder for the recordings");
    dir_ = pattern;
    trace_buffer_ = std::make_unique<CappedFile>(dir_ / "trace.txt");
    vcd_buffer_ = std::make_unique<CappedFile>(dir_ / "board.vcd");
    trace_ = std::make_unique<std::ostream>(trace_buffer_.get());
    vcd_ = std::make_unique<std::ostream>(vcd_buffer_.get());
  }
  ~Recording() {
    // The streams go before the buffers they point to, and the buffers close their files before
    // the folder is removed. The form of remove_all that takes an error code keeps a failed
    // removal from throwing out of the destructor.
    trace_.reset();
    vcd_.reset();
    trace_buffer_.reset();
    vcd_buffer_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  std::ostream& trace() { return *trace_; }
  std::ostream& vcd() { return *vcd_; }
  bool full() const { return trace_buffer_->full() || vcd_buffer_->full(); }

  std::string trace_text() {
    // The file is read back by name, so what is still buffered must reach it first or the text
    // would lack its end.
    trace_->flush();
    return read_whole(dir_ / "trace.txt");
  }
  // The VCD so far, closed with `stamp` (now's) as the end of a run closes it.
  std::string vcd_text(std::uint64_t stamp) {
    vcd_->flush();
    // The closing time is added to the returned copy alone, so the file can go on growing after a
    // download.
    return read_whole(dir_ / "board.vcd") + "#" + std::to_string(stamp) + "\n";
  }

 private:
  fs::path dir_;
  std::unique_ptr<CappedFile> trace_buffer_, vcd_buffer_;
  std::unique_ptr<std::ostream> trace_, vcd_;
};

// The analyser's pins (LEDs, keys, display lines) and their recent changes.
class PinHistory final : public PinObserver {
 public:
  // pins_ and changes_ share their indexes, and both keep their size after this. Test pins and
  // pins without a row in the board's table are left out, and on_pin_change ignores them.
  explicit PinHistory(const std::vector<PinId>& board_pins) {
    for (PinId pin : board_pins) {
      const BoardPin* row = board_pin(pin);
      if (row && row->role != PinRole::Test) pins_.push_back(pin);
    }
    changes_.resize(pins_.size());
  }
  const std::vector<PinId>& pins() const { return pins_; }

  void on_pin_change(PinId pin, PinLevel level, SimTime when) override {
    const auto it = std::find(pins_.begin(), pins_.end(), pin);
    if (it == pins_.end()) return;
    auto& list = changes_[static_cast<std::size_t>(it - pins_.begin())];
    // Erasing from the front moves what remains, so 131072 entries go at once when the list
    // reaches 262144. Dropping one at a time would move the whole list on every further change.
    if (list.size() >= kHistoryPerPin) list.erase(list.begin(), list.begin() + static_cast<long>(kHistoryPerPin / 2));
    list.push_back({when, level});
  }

  // The latest change of `pin` after its reset report; nothing before one.
  std::optional<SimTime> last_change(PinId pin) const {
    const auto it = std::find(pins_.begin(), pins_.end(), pin);
    if (it == pins_.end()) return std::nullopt;
    const auto& list = changes_[static_cast<std::size_t>(it - pins_.begin())];
    // A lone entry at time 0 is the level reported at reset and not a change. A lone entry at a
    // later time does count.
    if (list.size() < 2 && (list.empty() || list.front().first == 0)) return std::nullopt;
    return list.back().first;
  }

  // Each pin's waveform from `from` to `to` cut into `columns`: runs
  // [start, value] with value 0, 1, 2 (not driven) or 3 (several changes
  // within one column). A column with one change starts its run at the
  // change's exact time.
  std::string view_json(SimTime from, SimTime to, std::size_t columns) const {
    std::string out = "[";
    // Kept as a fraction, so that a span that does not divide evenly still fills the columns
    // without drift.
    const double width = static_cast<double>(to - from) / static_cast<double>(columns);
    for (std::size_t p = 0; p < pins_.size(); ++p) {
      const auto& list = changes_[p];
      if (p) out += ',';
      out += "{\"pin\":" + json_string(pins_[p].name()) + ",\"since\":" +
             (list.empty() ? std::string("null") : json_seconds(list.front().first)) + ",\"runs\":[";
      const auto later = [](SimTime t, const std::pair<SimTime, PinLevel>& c) { return t < c.first; };
      const auto not_before = [](const std::pair<SimTime, PinLevel>& c, SimTime t) { return c.first < t; };
      // The first change after from, found by halving, which relies on the changes being in time
      // order. A change exactly at from belongs to the level at the left edge.
      auto i = std::upper_bound(list.begin(), list.end(), from, later);
      bool first = true;
      const auto put = [&](SimTime t, int value) {
        if (!first) out += ',';
        first = false;
        out += "[" + json_seconds(t) + "," + std::to_string(value) + "]";
      };
      // With no entry at or before from, the level there is unknown and the pin's runs start later
      // than the view does.
      if (i != list.begin()) put(from, value_of(std::prev(i)->second));
      // After a busy column, the level it ends at: put unless the next column is busy too.
      std::optional<std::pair<SimTime, int>> pending;
      std::size_t busy_column = 0;
      // For a view of 0 to 100 in 10 columns with changes at 12, 15 and 31, the first two share
      // column 1. That gives value 3 from 12, then the level reached at 15, then the level set at
      // 31.
      while (i != list.end() && i->first < to) {
        const auto column = static_cast<std::size_t>(static_cast<double>(i->first - from) / width);
        // The end is at least one step past the change itself. Otherwise a very narrow column or
        // rounding could leave j equal to i, and the loop would not move on.
        const SimTime column_end =
            std::max(from + static_cast<SimTime>(static_cast<double>(column + 1) * width), i->first + 1);
        const auto j = std::lower_bound(i, list.end(), column_end, not_before);
        const bool busy = j - i > 1;
        // Neighbouring busy columns join into one run of value 3. With further changes at 22 and
        // 24, column 2 would be busy too, so the level at 15 would not be put and 24 would take
        // its place as pending.
        if (pending && !(busy && column == busy_column + 1)) {
          put(pending->first, pending->second);
          pending.reset();
        }
        if (!busy) {
          put(i->first, value_of(i->second));
        } else {
          if (!pending) put(i->first, 3);
          pending = {std::prev(j)->first, value_of(std::prev(j)->second)};
          busy_column = column;
        }
        i = j;
      }
      // A busy column at the end of the view has no later change to settle it, so its final level
      // is put here.
      if (pending) put(pending->first, pending->second);
      out += "]}";
    }
    return out + "]";
  }

 private:
  static int value_of(PinLevel level) { return level == PinLevel::Low ? 0 : level == PinLevel::High ? 1 : 2; }
  std::vector<PinId> pins_;
  std::vector<std::vector<std::pair<SimTime, PinLevel>>> changes_;
};

// One program on the board, with what the page reads from it.
struct LiveBoard {
  // Works on a copy of the options with only the image replaced, which is how restart loads
  // another program under the same settings.
  LiveBoard(const cli::RunOptions& options, const fs::path& image) {
    cli::RunOptions with_image = options;
    with_image.image = image.string();
    SessionOptions session_options = cli::session_options(with_image);
    session_options.echo_reports = true;
    session = std::make_unique<Session>(session_options);
    panel = std::make_unique<InteractiveSession>(session->board(), session_options.bounce);
    history = std::make_unique<PinHistory>(session->board().board_pins());
    // The history and the recording are connected before the board first runs, so both cover the
    // run from its start.
    session->board().add_pin_observer(*history);
    recording = std::make_unique<Recording>();
    SessionOutputs outputs;
    outputs.trace = &recording->trace();
    outputs.vcd = &recording->vcd();
    session->attach(outputs);
    name = image.stem().string();
  }
  Board& board() { return session->board(); }

  std::unique_ptr<Session> session;
  std::unique_ptr<InteractiveSession> panel;
  std::unique_ptr<PinHistory> history;
  std::unique_ptr<Recording> recording;
  std::string name;
};

// What the page shows, frame by frame; a frame's message holds the fields
// that differ from the frame before.
struct FrameState {
  std::vector<int> leds;  // brightness in thousandths, -1 not driven
  std::vector<std::string> led_changes;  // the last change of each LED, "" none
  std::vector<int> keys;  // 0 up, 1 held, 2 latched
  // Without a value while display_present is true, the page is told that the display is there but
  // off.
  std::optional<Hd44780Glass> glass;
  bool display_present = true;
  bool stuck = false;
  bool recording_full = false;
  std::string program;
};

// The reply has one of three shapes: no display, a display that is off, or the full contents. The
// codes go out as one flat list, row after row, so the page must split them by row itself.
std::string glass_json(const std::optional<Hd44780Glass>& g, bool present) {
  if (!present) return "{\"present\":false}";
  if (!g) return "{\"present\":true,\"on\":false}";
  std::string out = "{\"present\":true,\"on\":" + std::string(g->on ? "true" : "false") +
                    ",\"twoLines\":" + (g->two_lines ? "true" : "false") + ",\"codes\":[";
  bool first = true;
  for (const auto& row : g->codes)
    for (std::uint8_t c : row) {
      out += (first ? "" : ",") + std::to_string(c);
      first = false;
    }
  out += "],\"cgram\":[";
  for (std::size_t i = 0; i < g->cgram.size(); ++i) out += (i ? "," : "") + std::to_string(g->cgram[i]);
  out += "],\"cursor\":" + std::string(g->cursor ? "true" : "false") + ",\"blink\":" + (g->blink ? "true" : "false") +
         ",\"row\":" + std::to_string(g->cursor_row) + ",\"column\":" + std::to_string(g->cursor_column) + "}";
  return out;
}

template <class T>
std::string json_list(const std::vector<T>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    // The test must be made at compile time: std::to_string does not accept a std::string, so the
    // other branch would not compile for a list of strings.
    if constexpr (std::is_same_v<T, std::string>) out += json_string(values[i]);
    else out += std::to_string(values[i]);
  }
  return out + "]";
}

class Server;

// One tab: its WebSocket, the frames waiting to go out and the keys it holds.
class Client : public std::enable_shared_from_this<Client> {
 public:
  Client(tcp::socket socket, Server& server) : ws_(std::move(socket)), server_(server) {}
  void start(http::request<http::string_body> request);
  void send(std::shared_ptr<const std::string> message);
  bool behind() const { return queue_.size() >= kMostQueued; }
  void close();

  bool resync = true;  // the next frame is the whole state
  // This tab's own presses, by key index. Server::update_key joins them with the other tabs' holds
  // and the latches.
  std::array<bool, InteractiveSession::kKeys> holds{};

 private:
  void read();
  void write_next();
  void fail();

  websocket::stream<beast::tcp_stream> ws_;
  Server& server_;
  beast::flat_buffer buffer_;
  // The messages are shared pointers, so one frame's text can wait in several tabs' queues without
  // being copied.
  std::deque<std::shared_ptr<const std::string>> queue_;
  bool writing_ = false;
  bool open_ = false;
  // Set once by fail. Handlers still under way may hold the client after that, and send and
  // write_next then do nothing.
  bool gone_ = false;
};

// One TCP connection for as long as it speaks plain HTTP. Nothing but its pending handlers owns
// it, so it is destroyed once a handler returns without starting another read or write.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(tcp::socket socket, Server& server) : stream_(std::move(socket)), server_(server) {}
  void start() { read(); }

 private:
  void read();
  void on_read(beast::error_code ec);

  beast::tcp_stream stream_;
  Server& server_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
};

class Server {
 public:
  // The board is loaded before the port is opened, so a bad image ends the command without
  // anything having listened.
  Server(const cli::Command& command)
      : options_(command.run), acceptor_(io_), timer_(io_), signals_(io_, SIGINT, SIGTERM) {
    const fs::path image = fs::absolute(options_.image);
    live_ = std::make_unique<LiveBoard>(options_, image);
    programs_folder_ = image.parent_path();
    std::error_code ec;
    // A folder that can't be opened gives an empty list instead of an exception; the first program
    // is already loaded by then.
    for (const auto& entry : fs::directory_iterator(programs_folder_, ec))
      if (entry.path().extension() == ".elf" && entry.is_regular_file(ec)) programs_.push_back(entry.path().stem().string());
    std::sort(programs_.begin(), programs_.end());

    beast::error_code error;
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), command.port);
    acceptor_.open(endpoint.protocol(), error);
    // Each step runs only if the one before succeeded, so error keeps the first failure. The reuse
    // option lets a new server take the port while closed connections of an earlier one still
    // linger.
    if (!error) acceptor_.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error)
      throw ServeListenError("cannot listen on 127.0.0.1:" + std::to_string(command.port) + ": " + error.message());
  }

  int serve() {
    // The port is read back from the acceptor, which gives the real number even if 0 was asked for
    // and the system chose one.
    std::cout << "vboard: serving " << live_->name << " on http://127.0.0.1:" << acceptor_.local_endpoint().port()
              << "/ (Ctrl-C ends)" << std::endl;
    // Stopping the context makes run return without waiting for pending reads and writes, so serve
    // can print its last line and return.
    signals_.async_wait([this](beast::error_code ec, int signal) {
      if (!ec) signal_ = signal;
      io_.stop();
    });
    accept();
    // Must come before the first frame: run_frame measures from anchor_wall_, which until now
    // holds the clock's epoch and would give a huge elapsed time.
    anchor();
    frame();
    io_.run();
    std::cerr << "vboard: served " << live_->name << " to " << format_seconds(live_->board().now()) << " s, ended by "
              << (signal_ == SIGINT ? "SIGINT" : signal_ == SIGTERM ? "SIGTERM" : "a stop") << std::endl;
    return cli::kExitSignalBase + (signal_ != 0 ? signal_ : SIGTERM);
  }

  void add(const std::shared_ptr<Client>& client) { clients_.insert(client); }
  // The client leaves the set first, so update_key no longer counts its holds, and a key goes up
  // unless another tab or a latch keeps it down. Without this, closing a tab in mid-press would
  // leave the key down. A second call for the same client does nothing.
  void remove(const std::shared_ptr<Client>& client) {
    if (!clients_.erase(client)) return;
    for (std::size_t k = 0; k < client->holds.size(); ++k)
      if (client->holds[k]) {
        client->holds[k] = false;
        update_key(k);
      }
  }

  // A page's command; the reply for that tab alone, if any.
  std::string command(Client& client, std::string_view text);

  // An HTTP request other than the WebSocket's.
  std::shared_ptr<http::response<http::string_body>> respond(const http::request<http::string_body>& request);

 private:
  void accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (!ec) std::make_shared<HttpConnection>(std::move(socket), *this)->start();
      // One async_accept takes one connection, so the next wait is started here, also after a
      // failed one.
      accept();
    });
  }

  // Starts the pacing afresh from the present wall and virtual time. Needed whenever the speed,
  // the running state or the program changes: otherwise run_frame would try to make up the time
  // spent paused, or apply the new speed to time already gone.
  void anchor() {
    anchor_wall_ = Clock::now();
    anchor_sim_ = live_->board().now();
    meter_.clear();
  }

  // A key is down while it is latched or at least one tab holds it, so letting go in one tab does
  // not release a key held in another. Call this after each change to a hold or a latch.
  void update_key(std::size_t k) {
    bool down = latched_[k];
    for (const auto& c : clients_) down = down || c->holds[k];
    if (down) live_->panel->press(k);
    else live_->panel->release(k);
  }

  void run_frame(Clock::time_point frame_start) {
    Board& board = live_->board();
    if (!running_ || board.stuck()) return;
    const auto budget_end = frame_start + kRunBudget;
    // The clock is read only between chunks of 5 ms virtual time, so a frame may pass its budget
    // by the wall time one chunk takes.
    if (speed_ == 0) {
      while (!board.stuck() && Clock::now() < budget_end) board.run_until(board.now() + kChunk);
    } else {
      const double elapsed = std::chrono::duration<double>(Clock::now() - anchor_wall_).count();
      // Counted from the anchor and not from the last frame, so uneven timer ticks do not add up.
      // At speed 10, half a second after the anchor, the board should be 5 virtual seconds past
      // anchor_sim_.
      const SimTime target = anchor_sim_ + static_cast<SimTime>(elapsed * speed_ * static_cast<double>(kQuantaPerSecond));
      while (board.now() < target && !board.stuck() && Clock::now() < budget_end)
        board.run_until(std::min(target, board.now() + kChunk));
      const double frame_seconds = std::chrono::duration<double>(kFrame).count();
      const SimDuration most_behind =
          static_cast<SimDuration>(kMostFramesBehind * frame_seconds * speed_ * static_cast<double>(kQuantaPerSecond));
      // At speed 10 the limit is 3 x 0.033 x 10 = 0.99 virtual seconds. Past it, moving the anchor
      // to the present drops the backlog. Otherwise a slow host would owe ever more time and then
      // race once the load eased.
      if (target > board.now() && target - board.now() > most_behind) {
        anchor_wall_ = Clock::now();
        anchor_sim_ = board.now();
      }
    }
    // Samples of about the last second, from which ratio works out the speed reached. At least two
    // are kept, since one gives no difference.
    meter_.push_back({Clock::now(), board.now()});
    while (meter_.size() > 2 && meter_.back().first - meter_.front().first > std::chrono::seconds(1)) meter_.pop_front();
  }

  // No value while paused or right after anchor has cleared the samples; frame_json then sends
  // null.
  std::optional<double> ratio() const {
    if (!running_ || meter_.size() < 2) return std::nullopt;
    const double wall = std::chrono::duration<double>(meter_.back().first - meter_.front().first).count();
    if (wall <= 0) return std::nullopt;
    return to_seconds(meter_.back().second - meter_.front().second) / wall;
  }

  FrameState state_now() {
    FrameState s;
    Board& board = live_->board();
    // A brightness of 0.5 goes out as 500. Rounding to thousandths also keeps tiny differences
    // from counting as a change in frame_json.
    for (double b : live_->panel->take_brightness()) s.leds.push_back(b < 0 ? -1 : static_cast<int>(std::lround(b * 1000)));
    for (PinId led : live_->panel->leds()) {
      const auto t = live_->history->last_change(led);
      s.led_changes.push_back(t ? format_seconds(*t) : "");
    }
    // A latch wins over a hold: a key that is both is shown as 2.
    for (std::size_t k = 0; k < InteractiveSession::kKeys; ++k)
      s.keys.push_back(latched_[k] ? 2 : live_->panel->key_down(k) ? 1 : 0);
    if (Hd44780Module* display = board.display()) s.glass = display->controller().glass();
    else s.display_present = false;
    s.stuck = board.stuck();
    s.recording_full = live_->recording->full();
    s.program = live_->name;
    return s;
  }

  // The frame's message: the fields that differ from `before` (all of them without it).
  std::string frame_json(const FrameState& s, const FrameState* before, const std::string& reports) const {
    const auto& board = live_->board();
    const auto r = ratio();
    // Starts as the word null, so the message is valid JSON when there is no ratio.
    char ratio_text[32] = "null";
    if (r) std::snprintf(ratio_text, sizeof ratio_text, "%.4g", *r);
    // Time, running, speed and ratio go into every frame message, changed or not; the fields after
    // them are compared one by one.
    std::string out = "{\"t\":\"frame\",\"time\":" + json_seconds(board.now()) + ",\"running\":" +
                      (running_ ? "true" : "false") + ",\"speed\":" + std::to_string(speed_) + ",\"ratio\":" + ratio_text;
    if (!before || before->leds != s.leds) out += ",\"leds\":" + json_list(s.leds);
    if (!before || before->led_changes != s.led_changes) out += ",\"ledChanges\":" + json_list(s.led_changes);
    if (!before || before->keys != s.keys) out += ",\"keys\":" + json_list(s.keys);
    if (!before || before->glass != s.glass || before->display_present != s.display_present)
      out += ",\"display\":" + glass_json(s.glass, s.display_present);
    if (!before || before->stuck != s.stuck) out += ",\"stuck\":" + std::string(s.stuck ? "true" : "false");
    if (!before || before->recording_full != s.recording_full)
      out += ",\"recordingFull\":" + std::string(s.recording_full ? "true" : "false");
    // The program list and pin names go along with the name only, since they stay the same for as
    // long as one LiveBoard lasts.
    if (!before || before->program != s.program) {
      out += ",\"program\":" + json_string(s.program) + ",\"programs\":" + json_list(programs_);
      std::vector<std::string> names;
      for (PinId p : live_->history->pins()) names.push_back(p.name());
      out += ",\"leds_pins\":" + json_list(pin_names(live_->panel->leds())) +
             ",\"key_pins\":" + json_list(pin_names(live_->panel->keys())) + ",\"analyserPins\":" + json_list(names);
    }
    if (!reports.empty()) out += ",\"reports\":" + reports;
    return out + "}";
  }

  static std::vector<std::string> pin_names(const std::vector<PinId>& pins) {
    std::vector<std::string> out;
    for (PinId p : pins) out.push_back(p.name());
    return out;
  }

  // Reports from `from` on (the last few for a whole state).
  std::string reports_json(std::size_t from) const {
    const auto& reports = live_->board().diagnostics().reports();
    // An empty string and not an empty list, so that frame_json leaves the field out when nothing
    // is new.
    if (from >= reports.size()) return "";
    std::string out = "[";
    for (std::size_t i = from; i < reports.size(); ++i)
      out += (i > from ? "," : "") + json_string(format_seconds(reports[i].time) + " s: " + reports[i].message);
    return out + "]";
  }

  void frame() {
    const auto frame_start = Clock::now();
    run_frame(frame_start);
    const FrameState now = state_now();
    const std::size_t report_count = live_->board().diagnostics().reports().size();
    // Both texts are built when the first tab needs them and then shared, so a frame makes each at
    // most once however many tabs are open.
    std::shared_ptr<const std::string> delta;
    std::shared_ptr<const std::string> whole;
    for (const auto& c : clients_) {
      if (c->behind()) {
        c->resync = true;  // it skips this frame and gets the whole state later
        continue;
      }
      // A whole state carries the last five reports at most: with 12 reports it starts at index 7.
      // A new tab begins with resync set, so its first frame takes this path.
      if (c->resync) {
        if (!whole)
          whole = std::make_shared<const std::string>(
              frame_json(now, nullptr, reports_json(report_count > 5 ? report_count - 5 : 0)));
        c->resync = false;
        c->send(whole);
      } else {
        // The difference is taken from the previous frame's state, so it suits only a tab that was
        // sent that frame. A tab that skipped it has resync set and does not come here.
        if (!delta) delta = std::make_shared<const std::string>(frame_json(now, &sent_, reports_json(reports_sent_)));
        c->send(delta);
      }
    }
    sent_ = now;
    reports_sent_ = report_count;
    // Counted from the start of the frame, so the time spent running the board does not stretch
    // the period. After a frame that took too long this time is already past, and the next one
    // comes as soon as its handler gets a turn.
    timer_.expires_at(frame_start + kFrame);
    timer_.async_wait([this](beast::error_code ec) {
      if (!ec) frame();
    });
  }

  std::string error(std::string_view message) const {
    return "{\"t\":\"error\",\"message\":" + json_string(message) + "}";
  }

  std::optional<std::size_t> key_index(std::string_view name) const {
    const auto& keys = live_->panel->keys();
    for (std::size_t k = 0; k < keys.size(); ++k)
      if (keys[k].name() == name) return k;
    return std::nullopt;
  }

  // Loads a program from the folder of the first image. The speed and the running state carry
  // over; holds, latches, history and recordings do not.
  void restart(const std::string& program) {
    // A bad image throws before anything changes.
    auto next = std::make_unique<LiveBoard>(options_, programs_folder_ / (program + ".elf"));
    // The old board goes here, and with it its recording, whose destructor removes the files. A
    // download after this gives the new run only.
    live_ = std::move(next);
    latched_ = {};
    for (const auto& c : clients_) {
      c->holds = {};
      // sent_ still describes the old board, so no tab may get a difference from it; each gets a
      // whole state first.
      c->resync = true;
    }
    // This counts into the board's own list of reports, and the new board has a new list.
    reports_sent_ = 0;
    anchor();
  }

  friend class Client;

  cli::RunOptions options_;
  // Declared before the acceptor, the timer and the signal set, which are built on it, so that it
  // is also destroyed after them.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  asio::steady_timer timer_;
  asio::signal_set signals_;
  int signal_ = 0;
  std::unique_ptr<LiveBoard> live_;
  fs::path programs_folder_;
  std::vector<std::string> programs_;
  std::set<std::shared_ptr<Client>> clients_;
  // Shared by all tabs and kept when the tab that set it closes, unlike Client::holds.
  std::array<bool, InteractiveSession::kKeys> latched_{};
  bool running_ = true;
  int speed_ = 1;  // virtual seconds per wall second; 0 as fast as it goes
  Clock::time_point anchor_wall_;
  SimTime anchor_sim_ = 0;
  std::deque<std::pair<Clock::time_point, SimTime>> meter_;
  FrameState sent_;
  std::size_t reports_sent_ = 0;
};

// Each command checks its arguments before it changes anything. An empty reply means it was
// accepted, and the page sees the effect in the next frame; errors and views are answered at once
// to the asking tab alone.
std::string Server::command(Client& client, std::string_view text) {
  const std::vector<std::string_view> w = words_of(text);
  if (w.empty()) return error("empty command");
  const std::string_view verb = w[0];
  const auto arguments = [&](std::size_t n) -> bool { return w.size() == n + 1; };
  if (verb == "key" || verb == "latch") {
    if (!arguments(2)) return error(std::string(verb) + " takes a key and " + (verb == "key" ? "down|up" : "on|off"));
    const auto k = key_index(w[1]);
    if (!k) return error("unknown key " + vboard::quoted(w[1]));
    // Both verbs share this path and differ in their words and in what they set: key sets this
    // tab's hold, latch the latch common to all tabs.
    const std::string_view on = verb == "key" ? "down" : "on", off = verb == "key" ? "up" : "off";
    if (w[2] != on && w[2] != off) return error("bad state " + vboard::quoted(w[2]) + " for " + std::string(verb));
    (verb == "key" ? client.holds[*k] : latched_[*k]) = w[2] == on;
    update_key(*k);
    return "";
  }
  if (verb == "reset") {
    if (!arguments(0)) return error("reset takes nothing");
    live_->panel->reset();
    return "";
  }
  if (verb == "run" || verb == "pause") {
    if (!arguments(0)) return error(std::string(verb) + " takes nothing");
    running_ = verb == "run";
    anchor();
    return "";
  }
  if (verb == "speed") {
    if (!arguments(1)) return error("speed takes 1, 10, 100 or max");
    const std::string_view s = w[1];
    if (s == "1") speed_ = 1;
    else if (s == "10") speed_ = 10;
    else if (s == "100") speed_ = 100;
    else if (s == "max") speed_ = 0;
    else return error("bad speed " + vboard::quoted(s) + " (1, 10, 100 or max)");
    anchor();
    return "";
  }
  if (verb == "program") {
    if (!arguments(1)) return error("program takes a name");
    const std::string name(w[1]);
    // Only a name found in the folder at start is accepted, so text such as "../other" is refused
    // before it can become part of a path.
    if (std::find(programs_.begin(), programs_.end(), name) == programs_.end())
      return error("unknown program " + vboard::quoted(name));
    // After an ImageError the old board runs on, since restart builds the new one before it
    // replaces anything.
    try {
      restart(name);
    } catch (const ImageError& e) {
      return error(e.what());
    }
    return "";
  }
  if (verb == "view") {
    if (!arguments(4)) return error("view takes ID FROM TO COLUMNS");
    std::uint64_t id = 0, columns = 0;
    // from_chars stops quietly at the first character that doesn't fit, so the end is compared
    // too: "12x" is refused and not read as 12.
    const auto whole = [](std::string_view t, std::uint64_t& v) {
      const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      return ec == std::errc{} && end == t.data() + t.size();
    };
    // The number is only sent back in the reply, where the page can use it to match an answer to
    // its request.
    if (!whole(w[1], id)) return error("bad view id " + vboard::quoted(w[1]));
    std::string why;
    const auto from = parse_duration(w[2], &why);
    if (!from) return error("bad time " + vboard::quoted(w[2]) + " for view: " + why);
    const auto to = parse_duration(w[3], &why);
    if (!to) return error("bad time " + vboard::quoted(w[3]) + " for view: " + why);
    if (*to <= *from) return error("view: TO must be after FROM");
    // Zero columns would make view_json divide by zero when it works out a column's width.
    if (!whole(w[4], columns) || columns == 0 || columns > kMostColumns)
      return error("bad column count " + vboard::quoted(w[4]) + " for view (1-" + std::to_string(kMostColumns) + ")");
    return "{\"t\":\"view\",\"id\":" + std::to_string(id) + ",\"from\":" + json_seconds(*from) +
           ",\"to\":" + json_seconds(*to) + ",\"now\":" + json_seconds(live_->board().now()) +
           ",\"pins\":" + live_->history->view_json(*from, *to, columns) + "}";
  }
  return error("unknown command " + vboard::quoted(verb));
}

std::shared_ptr<http::response<http::string_body>> Server::respond(const http::request<http::string_body>& request) {
  auto response = std::make_shared<http::response<http::string_body>>(http::status::ok, request.version());
  response->set(http::field::server, "vboard");
  response->set(http::field::cache_control, "no-store");
  response->keep_alive(request.keep_alive());
  const auto text = [&](http::status status, std::string body) {
    response->result(status);
    response->set(http::field::content_type, "text/plain; charset=utf-8");
    response->body() = std::move(body);
  };
  std::string_view target(request.target().data(), request.target().size());
  // The query is cut off before the path is compared, so "/?a=1" still gives the index page.
  if (const auto q = target.find('?'); q != std::string_view::npos) target = target.substr(0, q);
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    text(http::status::method_not_allowed, "only GET\n");
  } else if (target == "/download/trace.txt" || target == "/download/board.vcd") {
    const bool trace = target == "/download/trace.txt";
    response->set(http::field::content_type, "text/plain; charset=utf-8");
    response->set(http::field::content_disposition, "attachment; filename=\"" + live_->name +
                                                        (trace ? ".trace.txt\"" : ".vcd\""));
    response->body() = trace ? live_->recording->trace_text() : live_->recording->vcd_text(live_->session->vcd()->stamp_of(live_->board().now()));
  } else {
    const std::string_view path = target == "/" ? "/index.html" : target;
    const auto assets = web_assets();
    // A path must match an entry of the asset table exactly; no file is looked up on disk for it.
    const auto it = std::find_if(assets.begin(), assets.end(), [&](const WebAsset& a) { return a.path == path; });
    if (it == assets.end()) {
      text(http::status::not_found, "no such page: " + std::string(target) + "\n");
    } else {
      response->set(http::field::content_type, std::string(it->type));
      response->body() = std::string(it->body);
    }
  }
  // The length is set while the body is still there. Clearing the body afterwards gives a HEAD
  // reply the length a GET would have, without the contents.
  response->prepare_payload();
  if (request.method() == http::verb::head) response->body().clear();
  return response;
}

void Client::start(http::request<http::string_body> request) {
  // The suggested settings include an idle limit and pings, so a peer that vanished without
  // closing ends in a failed read and is removed.
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws_.read_message_max(kMessageLimit);
  // The handler's shared pointer keeps the client alive until the server's set holds it. It joins
  // the set only after the handshake, so no frame is sent on a connection that is not yet open.
  ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
    if (ec) return;
    self->open_ = true;
    self->server_.add(self);
    self->read();
  });
}

void Client::read() {
  ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) return self->fail();
    std::string reply;
    // A binary message gets an error reply, and the connection stays open for further commands.
    if (!self->ws_.got_text()) {
      reply = "{\"t\":\"error\",\"message\":\"commands are text messages\"}";
    } else {
      const std::string text = beast::buffers_to_string(self->buffer_.data());
      reply = self->server_.command(*self, text);
    }
    // A read adds to what the buffer holds, so without this the next command would be joined to
    // the end of this one.
    self->buffer_.consume(self->buffer_.size());
    if (!reply.empty()) self->send(std::make_shared<const std::string>(std::move(reply)));
    self->read();
  });
}

void Client::send(std::shared_ptr<const std::string> message) {
  if (gone_) return;
  queue_.push_back(std::move(message));
  // A stream allows one write at a time, so a message that comes during a write just joins the
  // queue, and write_next sends it when that write ends.
  if (!writing_) write_next();
}

void Client::write_next() {
  if (queue_.empty() || gone_) {
    writing_ = false;
    return;
  }
  writing_ = true;
  ws_.text(true);
  ws_.async_write(asio::buffer(*queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) return self->fail();
    self->queue_.pop_front();
    self->write_next();
  });
}

// The pending read and the pending write can both fail for the same lost connection, so only the
// first call acts. Leaving the server also lets go of the keys this tab held.
void Client::fail() {
  if (gone_) return;
  gone_ = true;
  queue_.clear();
  server_.remove(shared_from_this());
}

void HttpConnection::read() {
  // On a connection that is kept open, nothing of the previous request may remain in the next one.
  request_ = {};
  // The limit covers the wait for a request, its reading and the reply, since it stays in force
  // until the next read sets it again.
  stream_.expires_after(std::chrono::seconds(60));
  http::async_read(stream_, buffer_, request_,
                   [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
}

void HttpConnection::on_read(beast::error_code ec) {
  // The peer has closed, gone silent or been cut off, so there is nobody to answer and the socket
  // is just shut down.
  if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
      ec == asio::error::connection_reset) {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    return;
  }
  if (ec) {
    // Not HTTP: a one-line answer, and the connection ends.
    auto response = std::make_shared<http::response<http::string_body>>(http::status::bad_request, 11);
    response->set(http::field::content_type, "text/plain; charset=utf-8");
    response->body() = "bad request: " + ec.message() + "\n";
    // After text that can't be parsed there is no telling where a next request would begin, so the
    // connection is not used again.
    response->keep_alive(false);
    response->prepare_payload();
    // async_write refers to the response without copying it, so the handler holds the shared
    // pointer until the write is done.
    http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code, std::size_t) {
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    });
    return;
  }
  if (websocket::is_upgrade(request_) && request_.target() == "/ws") {
    // The stream's limit is lifted before its socket moves on, because the WebSocket keeps time
    // limits of its own. This object starts nothing further and ends with its handler.
    stream_.expires_never();
    std::make_shared<Client>(stream_.release_socket(), server_)->start(std::move(request_));
    return;
  }
  auto response = server_.respond(request_);
  http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
    if (ec || !response->keep_alive()) {
      beast::error_code ignored;
      // Only the sending side is closed, which tells the peer that the reply is complete.
      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      return;
    }
    self->read();
  });
}

}  // namespace

// Blocks until a signal ends the server, then returns the exit status. An image or a port that
// can't be used throws from the constructor, before the first frame.
int run_serve(const cli::Command& command) {
  Server server(command);
  return server.serve();
}

}  // namespace vboard
