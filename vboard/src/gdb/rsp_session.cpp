/*
 * Answers one packet at a time from the Target. handle() picks the handler by the payload's first
 * character and returns an Outcome: the text to send and what the caller has to do next. Nothing
 * here runs the target: c, s, C, S and vCont only yield Continue or Step, and the caller passes
 * the Stop that follows to stop_reply(), which also stores the text that '?' repeats. Arguments
 * are parsed in full before the target is touched, so a malformed packet changes nothing in it.
 */
#include "gdb/rsp_session.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "gdb/rsp_framing.h"
#include "gdb/target_xml.h"

namespace vboard::gdb {

namespace {

constexpr const char* kError = "E01";
// Memory read per packet: two hex digits a byte.
constexpr std::uint32_t kMaxRead = kPacketSize / 2 - 16;

// "a,b" split at the first `sep`; nothing without one.
std::optional<std::pair<std::string_view, std::string_view>> split(std::string_view s, char sep) {
  const auto at = s.find(sep);
  // Without a separator there is no pair, which callers treat as a malformed packet.
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{s.substr(0, at), s.substr(at + 1)};
}

// "ADDR,LEN" as two hex numbers.
std::optional<std::pair<std::uint32_t, std::uint32_t>> address_length(std::string_view s) {
  const auto parts = split(s, ',');
  if (!parts) return std::nullopt;
  const auto address = parse_hex_number(parts->first);
  const auto length = parse_hex_number(parts->second);
  if (!address || !length) return std::nullopt;
  return std::pair{*address, *length};
}

std::string hex_number(std::uint32_t v) {
  // 32 bits need at most eight digits. to_chars writes no terminating NUL, so the end pointer
  // bounds the string.
  char text[9];
  const auto end = std::to_chars(text, text + sizeof text, v, 16).ptr;
  return std::string(text, end);
}

}  // namespace

RspSession::Outcome RspSession::handle(std::string_view p) {
  const auto reply = [](std::string r) { return Outcome{Action::Reply, std::move(r)}; };
  // An empty payload has no first character to switch on; it is answered like an unknown packet.
  if (p.empty()) return reply("");
  const char kind = p[0];
  const std::string_view rest = p.substr(1);
  switch (kind) {
    case '?': return reply(last_stop_);
    case 'g': {
      if (!rest.empty()) return reply(kError);
      std::string regs;
      // Registers go out in number order, 23 * 8 = 184 hex digits in all.
      for (int n = 0; n < kRegisterCount; ++n) regs += le32_hex(target_.read_register(n));
      return reply(regs);
    }
    case 'G': return reply(write_registers(rest));
    case 'p': {
      const auto n = parse_hex_number(rest);
      if (!n || *n >= kRegisterCount) return reply(kError);
      return reply(le32_hex(target_.read_register(static_cast<int>(*n))));
    }
    case 'P': {
      const auto parts = split(rest, '=');
      if (!parts) return reply(kError);
      const auto n = parse_hex_number(parts->first);
      const auto value = parse_le32_hex(parts->second);
      if (!n || !value || *n >= kRegisterCount) return reply(kError);
      return reply(target_.write_register(static_cast<int>(*n), *value) ? "OK" : kError);
    }
    case 'm': return reply(read_memory(rest));
    case 'M': return reply(write_memory(rest, false));
    case 'X': return reply(write_memory(rest, true));
    case 'c':
    case 's':
    case 'C':
    case 'S': return resume(kind, rest);
    case 'Z': return reply(point(true, rest));
    case 'z': return reply(point(false, rest));
    case 'H':
      // One thread: any choice of thread is it.
      if (rest.size() >= 2 && (rest[0] == 'g' || rest[0] == 'c')) return reply("OK");
      return reply(kError);
    case 'k': return Outcome{Action::Kill, ""};
    case 'D':
      if (!rest.empty() && rest[0] != ';') return reply(kError);
      return Outcome{Action::Detach, "OK"};
    case 'q': return query(p);
    case 'v': return v_packet(p);
    default: return reply("");
  }
}

std::string RspSession::write_registers(std::string_view hex) {
  // A list shorter than the full set is accepted and sets the first registers: 16 digits set
  // numbers 0 and 1. The upper limit keeps the loop below inside `values`.
  if (hex.empty() || hex.size() % 8 != 0 || hex.size() > kRegisterCount * 8u) return kError;
  std::uint32_t values[kRegisterCount];
  const std::size_t count = hex.size() / 8;
  for (std::size_t n = 0; n < count; ++n) {
    const auto v = parse_le32_hex(hex.substr(n * 8, 8));
    if (!v) return kError;
    values[n] = *v;
  }
  // Writing starts once every value has parsed, so a bad digit in the last one leaves the
  // registers as they were.
  for (std::size_t n = 0; n < count; ++n) target_.write_register(static_cast<int>(n), values[n]);
  return "OK";
}

std::string RspSession::read_memory(std::string_view args) {
  const auto al = address_length(args);
  if (!al) return kError;
  const auto [address, length] = *al;
  // Must come before the read: asking for zero bytes succeeds, whereas an empty result further
  // down means that the address cannot be read.
  if (length == 0) return "";
  // A longer request is cut to 0x4000 / 2 - 16 = 8176 bytes, whose 16352 hex digits fit a packet.
  // A reply shorter than asked is valid, so a read that stops at an unreadable byte still returns
  // what came before it.
  const std::string bytes = target_.read_memory(address, std::min(length, kMaxRead));
  if (bytes.empty()) return kError;
  return to_hex(bytes);
}

std::string RspSession::write_memory(std::string_view args, bool binary) {
  // Only the first ':' separates; binary data may contain more of them and stays whole.
  const auto parts = split(args, ':');
  if (!parts) return kError;
  const auto al = address_length(parts->first);
  if (!al) return kError;
  const auto data = binary ? unescape_binary(parts->second) : from_hex(parts->second);
  // The length counts decoded bytes: an escaped pair in X data or two hex digits in M data are one
  // byte each.
  if (!data || data->size() != al->second) return kError;
  if (data->empty()) return "OK";  // GDB's probe for X
  return target_.write_memory(al->first, *data) ? "OK" : kError;
}

// "TYPE,ADDR,KIND": 0 and 1 breakpoints, 2 write, 3 read and 4 access watchpoints.
std::string RspSession::point(bool add, std::string_view args) {
  const auto parts = split(args, ',');
  if (!parts || parts->first.size() != 1) return kError;
  std::string_view where = parts->second;
  // Whatever follows a ';', such as a breakpoint condition, is cut off and does not reach the
  // target.
  if (const auto cond = where.find(';'); cond != std::string_view::npos) where = where.substr(0, cond);
  const auto al = address_length(where);
  if (!al) return kError;
  // For types 0 and 1 the second number is GDB's breakpoint kind, which is parsed but not used;
  // for 2 to 4 it is the number of bytes watched.
  const auto [address, length] = *al;
  bool done = false;
  switch (parts->first[0]) {
    case '0':
    case '1': done = add ? target_.add_breakpoint(address) : target_.remove_breakpoint(address); break;
    case '2':
    case '3':
    case '4': {
      const WatchKind kind = parts->first[0] == '2' ? WatchKind::Write
                             : parts->first[0] == '3' ? WatchKind::Read
                                                      : WatchKind::Access;
      done = add ? target_.add_watchpoint(address, length, kind) : target_.remove_watchpoint(address, length, kind);
      break;
    }
    default: return "";  // a kind of point we do not have
  }
  // Removing what is not there is no error for GDB.
  return done || !add ? "OK" : kError;
}

// c [ADDR], s [ADDR], C SIG[;ADDR], S SIG[;ADDR]. A signal means nothing to
// the board and is dropped.
RspSession::Outcome RspSession::resume(char action, std::string_view rest) {
  std::string_view address_text = rest;
  if (action == 'C' || action == 'S') {
    const auto semi = rest.find(';');
    // Without a ';' `semi` is npos and substr takes all of `rest`: "C05" has the signal "05" and
    // no address, while "C05;8000134" also moves pc to 0x08000134.
    const std::string_view signal = rest.substr(0, semi);
    if (!parse_hex_number(signal)) return {Action::Reply, kError};
    address_text = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
  }
  if (!address_text.empty()) {
    const auto address = parse_hex_number(address_text);
    if (!address) return {Action::Reply, kError};
    // pc is set before the action is returned, so the caller's resume or step starts at the new
    // address.
    target_.write_register(kRegPc, *address);
  }
  return {action == 'c' || action == 'C' ? Action::Continue : Action::Step, ""};
}

RspSession::Outcome RspSession::v_packet(std::string_view p) {
  if (p == "vCont?") return {Action::Reply, "vCont;c;C;s;S"};
  if (p.starts_with("vCont;")) {
    // The first action is the one for our only thread.
    std::string_view action = p.substr(6);
    // Cutting at ';' and then at ':' drops the later actions and the thread: "s:1;c" becomes "s".
    action = action.substr(0, action.find(';'));
    action = action.substr(0, action.find(':'));
    if (action == "c") return {Action::Continue, ""};
    if (action == "s") return {Action::Step, ""};
    // The size test demands exactly two signal digits after the letter, as in "C05"; the signal is
    // checked and then dropped.
    if (action.size() == 3 && (action[0] == 'C' || action[0] == 'S') && parse_hex_number(action.substr(1)))
      return {action[0] == 'C' ? Action::Continue : Action::Step, ""};
    return {Action::Reply, kError};
  }
  return {Action::Reply, ""};
}

RspSession::Outcome RspSession::query(std::string_view p) {
  const auto reply = [](std::string r) { return Outcome{Action::Reply, std::move(r)}; };
  // GDB reads PacketSize as hex, so the limit goes out as "4000".
  if (p.starts_with("qSupported")) return reply("PacketSize=" + hex_number(kPacketSize) + ";qXfer:features:read+");
  if (p == "qAttached" || p.starts_with("qAttached:")) return reply("1");
  if (p == "qOffsets") return reply("Text=0;Data=0;Bss=0");
  if (p.starts_with("qRcmd,")) {
    const auto command = from_hex(p.substr(6));
    if (!command) return reply(kError);
    const std::string output = target_.monitor(*command);
    // No output is answered with "OK", because an empty reply would tell GDB that qRcmd is not
    // supported.
    return reply(output.empty() ? "OK" : to_hex(output));
  }
  constexpr std::string_view kFeatures = "qXfer:features:read:";
  if (p.starts_with(kFeatures)) {
    const auto parts = split(p.substr(kFeatures.size()), ':');
    if (!parts) return reply(kError);
    if (parts->first != "target.xml") return reply("E00");
    const auto al = address_length(parts->second);
    if (!al) return reply(kError);
    const std::string_view xml = target_xml();
    // An offset at or past the end gets the bare end mark. The test also keeps the subtraction in
    // the length below from wrapping.
    if (al->first >= xml.size()) return reply("l");
    // Escaped when framed; leave room for escapes in a packet.
    const std::size_t length = std::min({std::size_t{al->second}, kPacketSize / 2, xml.size() - al->first});
    const std::string_view part = xml.substr(al->first, length);
    // 'm' makes GDB ask again from the next offset; 'l' marks the last piece.
    return reply((al->first + length >= xml.size() ? "l" : "m") + std::string(part));
  }
  return reply("");
}

std::string RspSession::stop_reply(const Stop& stop) {
  // The two digits are a signal number in hex: 05 is SIGTRAP, 02 SIGINT and 0b SIGSEGV. "W00"
  // instead reports that the program exited with status 0, after which GDB regards it as gone.
  switch (stop.kind) {
    case Stop::Kind::Breakpoint:
    case Stop::Kind::Step: last_stop_ = "S05"; break;
    case Stop::Kind::Interrupt: last_stop_ = "S02"; break;
    case Stop::Kind::Watchpoint: {
      const char* name = stop.watch == WatchKind::Write ? "watch" : stop.watch == WatchKind::Read ? "rwatch" : "awatch";
      // GDB tells the kinds of watchpoint apart by this name: a write to 0x20000010 gives
      // "T05watch:20000010;".
      last_stop_ = "T05" + std::string(name) + ":" + hex_number(stop.data_address) + ";";
      break;
    }
    case Stop::Kind::End: last_stop_ = "W00"; break;
    case Stop::Kind::Lockup: last_stop_ = "S0b"; break;
  }
  return last_stop_;
}

std::string RspSession::console_output(const Stop& stop) {
  if (stop.note.empty()) return "";
  return "O" + to_hex("vboard: " + stop.note + "\n");
}

}  // namespace vboard::gdb
