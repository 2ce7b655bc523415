/*
 * Listens on a loopback TCP port and lets one debugger at a time drive a Target. serve() accepts a
 * connection, and serve_client() cuts the received bytes into packets and hands each payload to
 * the session, which is kept from one client to the next. Continue and step go through
 * run_watched(): the target runs on the calling thread while a second thread watches the socket
 * for an interrupt or a hang-up and polls the stop condition. That thread is woken through a pipe
 * and joined before its results are read, so they need no lock.
 */
#include "gdb/gdb_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "gdb/rsp_framing.h"
#include "gdb/rsp_session.h"

namespace vboard::gdb {

namespace {

// A packet may carry escapes: twice the payload, plus the framing.
constexpr std::size_t kMaxReceived = 2 * kPacketSize + 16;
// How often a wait looks at the stop condition.
constexpr int kStopPollMs = 100;

// Reads errno as it stands, so nothing may overwrite it after the failing call; that is why the
// constructor saves it around close().
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }
[[noreturn]] void cannot_listen(const std::string& what) {
  throw GdbServer::ListenError(what + ": " + std::strerror(errno));
}

// Sends all of `data`; false once the client is gone.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would by default end the process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // send may take only part: if 4 of 10 bytes went out, the loop goes on with the other 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

GdbServer::GdbServer(Target& target, std::uint16_t port) : target_(target), session_(target) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) cannot_listen("gdb server socket");
  // Lets the port be bound again while connections of an earlier run are still in TIME_WAIT.
  const int on = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never any other address
  address.sin_port = htons(port);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
    const int e = errno;
    ::close(listen_fd_);
    errno = e;
    cannot_listen("cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  if (::listen(listen_fd_, 1) < 0) {
    const int e = errno;
    ::close(listen_fd_);
    errno = e;
    cannot_listen("cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  // With port 0 the system picks a free port; asking the socket gives port_ the real number.
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  if (::pipe2(wake_pipe_, O_CLOEXEC) < 0) fail("gdb server pipe");
}

GdbServer::~GdbServer() {
  for (int fd : {listen_fd_, wake_pipe_[0], wake_pipe_[1]})
    if (fd >= 0) ::close(fd);
}

// False means only that the stop condition holds. A hang-up or socket error also counts as
// readable, and the recv that follows finds out which. The poll timeout bounds how long a stop
// goes unnoticed.
bool GdbServer::wait_readable(int fd) {
  for (;;) {
    if (stop_ && stop_()) return false;
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, kStopPollMs);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) fail("gdb server poll");
  }
}

GdbServer::End GdbServer::serve(const std::function<void()>& on_waiting, const std::function<bool()>& stop) {
  stop_ = stop;
  for (;;) {
    // Called before each wait for a connection, so again after a client has gone.
    if (on_waiting) on_waiting();
    if (!wait_readable(listen_fd_)) return End::Stopped;
    int fd;
    do {
      fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && (errno == EINTR || errno == ECONNABORTED));
    if (fd < 0) fail("gdb server accept");
    // Packets and acknowledgements are tiny; without this they could be held back to be merged
    // with later data.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const ClientEnd end = serve_client(fd);
    ::close(fd);
    if (end == ClientEnd::Killed) return End::Killed;
    if (end == ClientEnd::ProgramOver) return End::ProgramOver;
    if (end == ClientEnd::Stopped) return End::Stopped;
  }
}

GdbServer::ClientEnd GdbServer::serve_client(int fd) {
  RspSession& session = session_;
  PacketReader reader(kMaxReceived);
  std::string last_sent;
  std::vector<PacketReader::Event> events;
  std::string input;
  char buffer[4096];
  for (;;) {
    // Bytes that came in during a run are already here and must be handled before waiting, or the
    // loop could block on a client that is itself waiting for an answer.
    if (input.empty()) {
      if (!wait_readable(fd)) return ClientEnd::Stopped;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return ClientEnd::Gone;  // a packet in the middle is dropped with it
      input.assign(buffer, static_cast<std::size_t>(n));
    }
    events.clear();
    reader.feed(input, events);
    input.clear();
    for (const PacketReader::Event& event : events) {
      const auto send = [&](const std::string& payload) {
        // Kept framed, so that a Resend event can repeat it byte for byte. The single-character
        // acknowledgements do not replace it.
        last_sent = frame_packet(payload);
        return send_all(fd, last_sent);
      };
      switch (event.kind) {
        case PacketReader::Event::Kind::Interrupt: continue;  // halted already
        case PacketReader::Event::Kind::BadChecksum:
          if (!send_all(fd, "-")) return ClientEnd::Gone;
          continue;
        case PacketReader::Event::Kind::Resend:
          if (!last_sent.empty() && !send_all(fd, last_sent)) return ClientEnd::Gone;
          continue;
        case PacketReader::Event::Kind::Packet: break;
      }
      // Acknowledged before it is handled, since a continue may run for long and the client would
      // take the silence for a lost packet.
      if (!send_all(fd, "+")) return ClientEnd::Gone;
      const RspSession::Outcome outcome = session.handle(event.payload);
      switch (outcome.action) {
        case RspSession::Action::Reply:
          if (!send(outcome.reply)) return ClientEnd::Gone;
          break;
        case RspSession::Action::Kill: return ClientEnd::Killed;
        case RspSession::Action::Detach:
          send(outcome.reply);
          return ClientEnd::Gone;
        case RspSession::Action::Continue:
        case RspSession::Action::Step: {
          bool gone = false;
          std::string meanwhile;
          const Stop stop = run_watched(fd, outcome.action == RspSession::Action::Step, meanwhile, gone);
          const std::string reply = session.stop_reply(stop);
          // Goes out before the stop reply because GDB takes console output only while it still
          // regards the target as running.
          if (const std::string note = RspSession::console_output(stop); !note.empty() && !gone) send(note);
          if (stop_ && stop_()) {
            send(reply);
            return ClientEnd::Stopped;
          }
          // The end of the program outranks a lost client: it is reported as ProgramOver even if
          // the reply cannot be delivered.
          if (gone || !send(reply)) return stop.kind == Stop::Kind::End ? ClientEnd::ProgramOver : ClientEnd::Gone;
          if (stop.kind == Stop::Kind::End) return ClientEnd::ProgramOver;
          input += meanwhile;  // handled once these events are done
          break;
        }
      }
    }
  }
}

// `input` and `gone` belong to the watcher thread until join(); the caller may read them only
// after this returns.
Stop GdbServer::run_watched(int fd, bool step, std::string& input, bool& gone) {
  std::thread watcher([&] {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    for (;;) {
      const int ready = ::poll(fds, 2, kStopPollMs);
      if (ready < 0 && errno != EINTR) return;
      // Checked before the socket, so once the run is over, bytes not yet received stay there for
      // serve_client().
      if (fds[1].revents) return;
      if (stop_ && stop_()) target_.request_halt();
      if (ready <= 0 || !fds[0].revents) continue;
      char buffer[1024];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The watcher has to leave here: a closed socket stays readable, and the loop would spin.
        gone = true;
        target_.request_halt();
        return;
      }
      const std::string_view got(buffer, static_cast<std::size_t>(n));
      if (got.find('\x03') != std::string_view::npos) target_.request_halt();
      // The size is tested before appending, so `input` ends at no more than kMaxReceived + 1023
      // bytes.
      if (input.size() < kMaxReceived) input += got;
    }
  });
  const Stop stop = step ? target_.step() : target_.resume();
  const char wake = 1;
  while (::write(wake_pipe_[1], &wake, 1) < 0 && errno == EINTR) {
  }
  watcher.join();
  // The watcher only polls the pipe. Its wake byte is taken out here, or the next run's watcher
  // would find it and quit at once.
  char drain;
  while (::read(wake_pipe_[0], &drain, 1) < 0 && errno == EINTR) {
  }
  // Only after the join can no further request come in; one left standing would halt the next run.
  target_.cancel_halt();
  return stop;
}

}  // namespace vboard::gdb
