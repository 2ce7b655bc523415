// Packet framing of the remote protocol: checksums, escapes, packets arriving
// in pieces, broken and oversized packets.
#include "gdb/rsp_framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vboard::gdb {
namespace {

using Kind = PacketReader::Event::Kind;

std::vector<PacketReader::Event> feed_all(PacketReader& reader, const std::vector<std::string>& pieces) {
  std::vector<PacketReader::Event> events;
  for (const std::string& p : pieces) reader.feed(p, events);
  return events;
}

// Each payload is framed, then read back and unescaped, so both directions are held to the same
// bytes. In a$b the '$' (0x24) goes as '}' and 0x04, and 0x61 + 0x7d + 0x04 + 0x62 = 0x144, whose
// low byte gives the 44.
TEST(RspFraming, FramesWithChecksumAndEscapes) {
  struct Case {
    std::string payload, framed;
  } cases[] = {
      {"", "$#00"},
      {"OK", "$OK#9a"},
      {"qSupported", "$qSupported#37"},
      // '$' '#' '}' '*' go as '}' and the byte XOR 0x20; the sum covers what is sent.
      {"a$b", "$a}\x04" "b#" + std::string("44")},
      {"#}*", "$}\x03}]}\x0a#" + std::string("e1")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frame_packet(c.payload), c.framed) << c.payload;
    PacketReader reader(100);
    const auto events = feed_all(reader, {c.framed});
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].kind, Kind::Packet);
    // The reader hands the payload over still escaped, so unescaping is a separate step.
    EXPECT_EQ(unescape_binary(events[0].payload), c.payload);
  }
}

TEST(RspFraming, PacketsSplitAnywhereAndRunTogether) {
  // The two '+' give no event, which leaves five: two packets, '-' as Resend, byte 0x03 as
  // Interrupt and a last packet.
  const std::string stream = "+$m8000000,4#25$g#67-+\x03$?#3f";
  // Every split of the stream into two pieces, and byte by byte.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    // A fresh reader for each cut keeps the state of one split from reaching the next. The cuts at
    // 0 and at the end also feed an empty piece.
    PacketReader reader(100);
    const auto events = feed_all(reader, {stream.substr(0, cut), stream.substr(cut)});
    ASSERT_EQ(events.size(), 5u) << cut;
    EXPECT_EQ(events[0].payload, "m8000000,4");
    EXPECT_EQ(events[1].payload, "g");
    EXPECT_EQ(events[2].kind, Kind::Resend);
    EXPECT_EQ(events[3].kind, Kind::Interrupt);
    EXPECT_EQ(events[4].payload, "?");
  }
  PacketReader reader(100);
  std::vector<std::string> bytes;
  for (char c : stream) bytes.emplace_back(1, c);
  EXPECT_EQ(feed_all(reader, bytes).size(), 5u);
}

TEST(RspFraming, BrokenPacketsAreRefused) {
  struct Case {
    const char* stream;
    const char* why;
  } cases[] = {
      {"$g#68", "wrong checksum"},
      {"$g#6z", "checksum not hex"},
      {"$gggggggggggg#d4", "longer than the reader takes"},
  };
  // Twelve 'g' sum to 12 * 0x67 = 0x4d4, so d4 is the right checksum and only the limit of 8
  // refuses that packet. Each refusal gives exactly one event and leaves the reader outside a
  // packet, ready for the next '$'.
  for (const Case& c : cases) {
    PacketReader reader(8);
    const auto events = feed_all(reader, {c.stream});
    ASSERT_EQ(events.size(), 1u) << c.why;
    EXPECT_EQ(events[0].kind, Kind::BadChecksum) << c.why;
    EXPECT_FALSE(reader.mid_packet());
  }
  PacketReader reader(8);
  auto events = feed_all(reader, {"$m80"});
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(reader.mid_packet());
  // A new '$' starts over: the broken beginning is dropped.
  events = feed_all(reader, {"$g#67"});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, "g");
}

TEST(RspFraming, HexAndNumbers) {
  EXPECT_EQ(to_hex(std::string("\x00\x7f\xff", 3)), "007fff");
  EXPECT_EQ(from_hex("007FfF"), std::string("\x00\x7f\xff", 3));
  EXPECT_FALSE(from_hex("0"));
  EXPECT_FALSE(from_hex("0g"));
  // Words travel lowest byte first, 34 01 00 08 here, while the plain numbers further down have
  // their highest digit first.
  EXPECT_EQ(le32_hex(0x08000134), "34010008");
  EXPECT_EQ(parse_le32_hex("34010008"), 0x08000134u);
  EXPECT_FALSE(parse_le32_hex("340100"));
  EXPECT_EQ(parse_hex_number("8000134"), 0x8000134u);
  EXPECT_EQ(parse_hex_number("ffffffff"), 0xFFFFFFFFu);
  EXPECT_FALSE(parse_hex_number("100000000")) << "wider than an address";
  EXPECT_FALSE(parse_hex_number(""));
  EXPECT_FALSE(parse_hex_number("-1"));
  // A '}' at the very end has no byte after it to restore.
  EXPECT_FALSE(unescape_binary("ab}"));
}

}  // namespace
}  // namespace vboard::gdb
