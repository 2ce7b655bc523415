/*
 * Turns payloads into framed packets and a received byte stream back into events, and converts
 * between raw bytes and hex text. Outgoing bytes are escaped before the checksum is taken.
 * Incoming ones stay escaped, because the checksum covers them as sent, and unescape_binary is a
 * separate step for packets that carry binary data. PacketReader keeps its state between calls of
 * feed, so a packet may be cut at any byte. The parsers give nothing on bad input, not a partial
 * value.
 */
#include "gdb/rsp_framing.h"

namespace vboard::gdb {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool needs_escape(char c) { return c == '$' || c == '#' || c == '}' || c == '*'; }

}  // namespace

std::uint8_t checksum(std::string_view bytes) {
  unsigned sum = 0;
  for (char c : bytes) sum += static_cast<unsigned char>(c);
  return static_cast<std::uint8_t>(sum);
}

std::string frame_packet(std::string_view payload) {
  std::string body;
  body.reserve(payload.size() + 8);
  for (char c : payload) {
    if (needs_escape(c)) {
      // The XOR moves the byte out of the reserved set: '#' (0x23) goes out as '}' and 0x03.
      body += '}';
      body += static_cast<char>(c ^ 0x20);
    } else {
      body += c;
    }
  }
  const std::uint8_t sum = checksum(body);
  return "$" + body + "#" + kDigits[sum >> 4] + kDigits[sum & 0xF];
}

std::optional<std::string> unescape_binary(std::string_view escaped) {
  std::string out;
  out.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '}') {
      out += escaped[i];
      continue;
    }
    if (++i == escaped.size()) return std::nullopt;
    out += static_cast<char>(escaped[i] ^ 0x20);
  }
  return out;
}

void PacketReader::clear() {
  state_ = State::Idle;
  payload_.clear();
  overflow_ = false;
}

void PacketReader::feed(std::string_view bytes, std::vector<Event>& out) {
  for (char c : bytes) {
    switch (state_) {
      case State::Idle:
        // '+' and noise between packets are ignored.
        if (c == '$') {
          state_ = State::Payload;
          payload_.clear();
          overflow_ = false;
        } else if (c == '\x03') {
          out.push_back({Event::Kind::Interrupt, {}});
        } else if (c == '-') {
          out.push_back({Event::Kind::Resend, {}});
        }
        break;
      case State::Payload:
        if (c == '#') {
          state_ = State::Check1;
        } else if (c == '$') {
          payload_.clear();  // a packet begun anew: the broken one is lost
          overflow_ = false;
        } else if (payload_.size() < max_payload_) {
          payload_ += c;
        } else {
          // Excess bytes are dropped but reading goes on to '#', so the reader stays in step and
          // the next packet is found.
          overflow_ = true;
        }
        break;
      case State::Check1: {
        const int d = hex_digit(c);
        // A bad first digit is remembered as -1; the state still advances, so the second checksum
        // character is consumed with this packet.
        check_ = d < 0 ? -1 : d << 4;
        state_ = State::Check2;
        break;
      }
      case State::Check2: {
        const int d = hex_digit(c);
        // The high digit is already shifted: '9' then 'a' gives 0x90 | 0xa = 0x9a. An overlong
        // packet is refused even if its shortened payload happens to match.
        const bool good = check_ >= 0 && d >= 0 && !overflow_ && (check_ | d) == checksum(payload_);
        if (good) {
          out.push_back({Event::Kind::Packet, std::move(payload_)});
        } else {
          out.push_back({Event::Kind::BadChecksum, {}});
        }
        clear();
        break;
      }
    }
  }
}

std::string to_hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_digit(hex[i]);
    const int lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

std::string le32_hex(std::uint32_t value) {
  std::string bytes(4, '\0');
  // Lowest byte first: 0x08000134 becomes "34010008".
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return to_hex(bytes);
}

std::optional<std::uint32_t> parse_le32_hex(std::string_view hex) {
  if (hex.size() != 8) return std::nullopt;
  const auto bytes = from_hex(hex);
  if (!bytes) return std::nullopt;
  std::uint32_t v = 0;
  // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended over the
  // higher bytes.
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>((*bytes)[i])} << (8 * i);
  return v;
}

std::optional<std::uint32_t> parse_hex_number(std::string_view hex) {
  if (hex.empty() || hex.size() > 8) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : hex) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    // At most eight digits of four bits fill the 32 bits exactly, so the shift loses nothing.
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  return v;
}

}  // namespace vboard::gdb
