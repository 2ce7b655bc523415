// A GDB remote server on the loopback address only: one client at a time,
// over TCP, speaking the Remote Serial Protocol (rsp_session.h) to a Target.
// While the target runs, a watcher thread reads the socket for Ctrl-C
// (0x03) and a vanishing client, and halts the target at once.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "gdb/rsp_session.h"
#include "gdb/target.h"

namespace vboard::gdb {

class GdbServer {
 public:
  // The port cannot be listened on: in use, not allowed, no socket.
  struct ListenError : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  // Listens on 127.0.0.1:`port`; port 0 takes a free one (see port()).
  // Throws ListenError when the port cannot be had.
  GdbServer(Target& target, std::uint16_t port);
  ~GdbServer();
  GdbServer(const GdbServer&) = delete;
  GdbServer& operator=(const GdbServer&) = delete;

  std::uint16_t port() const { return port_; }

  enum class End { Killed, ProgramOver, Stopped };
  // Serves one client after another; a client that detaches or goes away
  // leaves the target halted for the next. Returns once a client kills the
  // target (k), a run reaches the end of its time, or `stop` says so (it is
  // asked a few times a second; a running target is halted first).
  // `on_waiting` is called each time the server starts waiting for a client.
  End serve(const std::function<void()>& on_waiting = {}, const std::function<bool()>& stop = {});

 private:
  enum class ClientEnd { Gone, Killed, ProgramOver, Stopped };
  // Waits until `fd` is readable: false once stop_ says so.
  bool wait_readable(int fd);
  ClientEnd serve_client(int fd);
  // Resumes (or steps) the target with the watcher on `fd`; `input` gets
  // whatever else the client sent meanwhile, `gone` whether it went away.
  Stop run_watched(int fd, bool step, std::string& input, bool& gone);

  Target& target_;
  RspSession session_;  // one for all clients: the next learns why the target halted
  std::function<bool()> stop_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};  // stops the watcher thread
  std::uint16_t port_ = 0;
};

}  // namespace vboard::gdb
