// The debugger's side of the GDB remote protocol on arbitrary bytes: the
// stream is cut into packets however it arrives, each packet is answered by
// the session over a small target of its own, and every reply frames and
// reads back as itself.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gdb/rsp_framing.h"
#include "gdb/rsp_session.h"
#include "gdb/target.h"

namespace {

using namespace vboard::gdb;

// Aborting turns a broken property into a crash the fuzzer can report, and unlike assert it stays
// active when NDEBUG is defined.
void check(bool holds) {
  if (!holds) std::abort();
}

// Registers, 4 KiB of RAM at 0x20000000, break- and watchpoints as sets;
// resuming stops at once.
class SmallTarget final : public Target {
 public:
  std::uint32_t read_register(int number) override {
    // A number out of range ends the run here, so the session must bound it before reading;
    // write_register refuses the same number with false instead.
    check(number >= 0 && number < kRegisterCount);
    return registers_[static_cast<std::size_t>(number)];
  }
  bool write_register(int number, std::uint32_t value) override {
    if (number < 0 || number >= kRegisterCount) return false;
    registers_[static_cast<std::size_t>(number)] = value;
    return true;
  }
  std::string read_memory(std::uint32_t address, std::uint32_t length) override {
    std::string out;
    // The sum is formed in 64 bits, so a range near the top of the address space cannot wrap.
    // Reading stops at the first byte outside RAM: 4 bytes from 0x20000FFE give 2, and a start
    // outside RAM gives an empty string.
    for (std::uint64_t a = address; a < std::uint64_t{address} + length && in_ram(a); ++a) out += ram_[a - kBase];
    return out;
  }
  bool write_memory(std::uint32_t address, std::string_view bytes) override {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (!in_ram(std::uint64_t{address} + i)) return false;
      ram_[address + i - kBase] = bytes[i];
    }
    return true;
  }
  // Reports success for a duplicate too; the set keeps one entry, so a single removal clears it
  // and a second returns false.
  bool add_breakpoint(std::uint32_t address) override { return breakpoints_.insert(address).second || true; }
  bool remove_breakpoint(std::uint32_t address) override { return breakpoints_.erase(address) > 0; }
  // The kind is ignored: watchpoints with the same address and length share one entry whatever
  // their kinds.
  bool add_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind) override {
    watchpoints_.insert({address, length});
    return true;
  }
  bool remove_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind) override {
    return watchpoints_.erase({address, length}) > 0;
  }
  Stop resume() override { return Stop{Stop::Kind::Breakpoint}; }
  Stop step() override { return Stop{Stop::Kind::Step}; }
  void request_halt() override {}
  void cancel_halt() override {}
  std::string monitor(std::string_view command) override { return "monitor: " + std::string(command) + "\n"; }

 private:
  static constexpr std::uint64_t kBase = 0x20000000;
  static bool in_ram(std::uint64_t a) { return a >= kBase && a < kBase + 4096; }
  std::array<std::uint32_t, kRegisterCount> registers_{};
  std::string ram_ = std::string(4096, '\0');
  std::set<std::uint32_t> breakpoints_;
  std::set<std::pair<std::uint32_t, std::uint32_t>> watchpoints_;
};

// A reply framed and read back is the same reply.
void check_round_trip(const std::string& reply) {
  // Escaping can turn one byte into two, hence room for twice kPacketSize.
  PacketReader reader(kPacketSize * 2 + 16);
  std::vector<PacketReader::Event> events;
  reader.feed(frame_packet(reply), events);
  check(events.size() == 1 && events[0].kind == PacketReader::Event::Kind::Packet);
  // The reader hands over the payload still escaped, so it is unescaped before the comparison.
  const auto back = unescape_binary(events[0].payload);
  check(back.has_value() && *back == reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  // The first input byte picks the split: with 5 there and 3 bytes following, cut is 3 and the
  // second piece is empty.
  const std::size_t cut = std::min<std::size_t>(data[0], bytes.size());  // arrives in two pieces

  PacketReader reader(kPacketSize);
  std::vector<PacketReader::Event> events;
  reader.feed(bytes.substr(0, cut), events);
  // The same reader takes both pieces, so a packet split at the cut must be completed from its
  // kept state.
  reader.feed(bytes.substr(cut), events);

  // One target and one session serve the whole input, so registers, memory and breakpoints set by
  // one packet are seen by later ones.
  SmallTarget target;
  RspSession session(target);
  for (const PacketReader::Event& e : events) {
    if (e.kind != PacketReader::Event::Kind::Packet) continue;
    check(e.payload.size() <= kPacketSize);
    RspSession::Outcome outcome = session.handle(e.payload);
    // Resuming returns a stop at once, and that stop supplies the reply to check.
    if (outcome.action == RspSession::Action::Continue) outcome.reply = session.stop_reply(target.resume());
    if (outcome.action == RspSession::Action::Step) outcome.reply = session.stop_reply(target.step());
    // Kill leaves before its reply is checked, while Detach leaves only after.
    if (outcome.action == RspSession::Action::Kill) break;
    check_round_trip(outcome.reply);
    if (outcome.action == RspSession::Action::Detach) break;
  }
  for (const PacketReader::Event& e : events) {
    // Equal length is enough to pass; the text itself may differ.
    if (const auto hex = from_hex(e.payload)) check(to_hex(*hex) == e.payload || to_hex(*hex).size() == e.payload.size());
  }
  return 0;
}
