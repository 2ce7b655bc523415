// GDB Remote Serial Protocol framing: "$<payload>#<two hex digits>", the
// checksum being the sum of the payload's bytes modulo 256 as sent. Inside a
// payload '}' escapes the next byte (sent XOR 0x20); '$', '#', '}' and '*'
// are always escaped in what we send. A lone 0x03 outside a packet is an
// interrupt request (Ctrl-C); '+' and '-' acknowledge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vboard::gdb {

std::uint8_t checksum(std::string_view bytes);

// The framed packet of `payload`, with the bytes that need it escaped.
std::string frame_packet(std::string_view payload);

// The bytes of escaped binary data (the data of an X packet); nothing when
// it ends in a lone '}'.
std::optional<std::string> unescape_binary(std::string_view escaped);

// Splits a byte stream into packets, however it arrives in pieces.
class PacketReader {
 public:
  struct Event {
    enum class Kind {
      Packet,       // a packet with a good checksum: `payload`, still escaped
      BadChecksum,  // a packet to be sent again ('-')
      Interrupt,    // 0x03 between packets
      Resend,       // '-': our last packet arrived broken
    };
    Kind kind;
    std::string payload;
  };

  // A packet longer than this is dropped as a bad one when it ends.
  explicit PacketReader(std::size_t max_payload) : max_payload_(max_payload) {}

  // Appends the events `bytes` complete to `out`.
  void feed(std::string_view bytes, std::vector<Event>& out);
  // True while a packet has begun and not ended.
  bool mid_packet() const { return state_ != State::Idle; }
  void clear();

 private:
  enum class State { Idle, Payload, Check1, Check2 };
  std::size_t max_payload_;
  State state_ = State::Idle;
  std::string payload_;
  bool overflow_ = false;
  int check_ = 0;
};

// Hex helpers of the protocol.
std::string to_hex(std::string_view bytes);
std::optional<std::string> from_hex(std::string_view hex);
// A register or number in target byte order (little-endian), 8 hex digits.
std::string le32_hex(std::uint32_t value);
std::optional<std::uint32_t> parse_le32_hex(std::string_view hex);
// A big-endian hex number as in addresses and lengths ("8000134"), no sign,
// at most 8 digits.
std::optional<std::uint32_t> parse_hex_number(std::string_view hex);

}  // namespace vboard::gdb
