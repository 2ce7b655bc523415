// The GDB Remote Serial Protocol's packets, answered from a Target. Served:
//   qSupported (PacketSize), qXfer:features:read:target.xml, qAttached,
//   qOffsets, qRcmd (monitor commands), ?, g, G, p, P, m, M, X, c, s, C, S,
//   vCont? and vCont (c, C, s, S), Z0-Z4 and z0-z4, H (one thread), k, D.
// Any other packet gets the empty reply; a malformed one "E01", a memory
// access that reaches nothing "E01" too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "gdb/target.h"

namespace vboard::gdb {

// Largest packet payload either side sends (PacketSize in qSupported).
inline constexpr std::size_t kPacketSize = 0x4000;

class RspSession {
 public:
  enum class Action {
    Reply,     // send `reply`
    Continue,  // resume the target, then send stop_reply()
    Step,      // step the target, then send stop_reply()
    Kill,      // end the run: no reply
    Detach,    // send `reply`, then end this connection
  };
  struct Outcome {
    Action action;
    std::string reply;
  };

  explicit RspSession(Target& target) : target_(target) {}

  // `payload` as it arrived (X's data still escaped).
  Outcome handle(std::string_view payload);
  // The reply for a stop, remembered for '?'. A lockup is SIGSEGV.
  std::string stop_reply(const Stop& stop);
  // The console output packet ("O" and the hex text) sent before the stop
  // reply; empty when the stop has no note.
  static std::string console_output(const Stop& stop);

 private:
  Outcome query(std::string_view packet);
  Outcome resume(char action, std::string_view rest);
  Outcome v_packet(std::string_view packet);
  std::string point(bool add, std::string_view args);
  std::string read_memory(std::string_view args);
  std::string write_memory(std::string_view args, bool binary);
  std::string write_registers(std::string_view hex);

  Target& target_;
  std::string last_stop_ = "S05";
};

}  // namespace vboard::gdb
