// The GDB server over a real socket, on a board running tick_blink: framing
// as it arrives (split, broken, cut off), the packets a session uses, and
// what a debugger's accesses must not do to the board.
#include "gdb/gdb_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "board/board.h"
#include "board/chip.h"
#include "gdb/board_target.h"
#include "gdb/rsp_framing.h"
#include "gdb/target_xml.h"
#include "image/elf_image.h"

namespace vboard::gdb {
namespace {

const std::string kImage = std::string(IMAGE_DIR) + "/tick_blink.elf";
constexpr SimTime kEnd = seconds(9);
// For the tests that interrupt a run: long enough that no board finishes it
// before the interruption arrives (9 s take tick_blink about 20 ms of wall).
constexpr SimTime kLongEnd = seconds(3600);

// A client on the server's port that speaks raw bytes.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // as gdb does
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool connected() const { return connected_; }

  void send_raw(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }

  // The next byte from the server; nothing after 10 s or at the end.
  std::optional<char> byte() {
    if (pending_.empty()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return std::nullopt;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return std::nullopt;
      pending_.assign(buffer, static_cast<std::size_t>(n));
    }
    const char c = pending_.front();
    pending_.erase(0, 1);
    return c;
  }

  // The next packet's payload (unescaped), acknowledged; '+' before it skipped.
  std::optional<std::string> packet() {
    std::optional<char> c;
    while ((c = byte()) && *c != '$') {
    }
    if (!c) return std::nullopt;
    std::string body;
    while ((c = byte()) && *c != '#') body += *c;
    const auto hi = byte(), lo = byte();
    if (!c || !hi || !lo) return std::nullopt;
    EXPECT_EQ(parse_hex_number(std::string{*hi, *lo}), checksum(body)) << body;
    send_raw("+");
    return unescape_binary(body);
  }

  // Sends a packet and returns the reply; console output before it ("O"
  // and hex text) is passed over, as gdb prints it and goes on reading.
  std::string request(const std::string& payload) {
    send_raw(frame_packet(payload));
    auto reply = packet();
    while (reply && reply->size() > 1 && reply->front() == 'O' && from_hex(reply->substr(1))) reply = packet();
    EXPECT_TRUE(reply) << "no reply to " << payload;
    return reply.value_or("<none>");
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

class GdbServerTest : public ::testing::Test {
 protected:
  virtual SimTime run_end() const { return kEnd; }
  void SetUp() override {
    image_ = std::make_unique<ElfImage>(ElfImage::from_file(kImage));
    BoardOptions options;
    board_ = std::make_unique<Board>(options);
    board_->load(*image_);
    target_ = std::make_unique<BoardTarget>(*board_, run_end());
    server_ = std::make_unique<GdbServer>(*target_, 0);
    serving_ = std::thread([this] { end_ = server_->serve(); });
  }
  void TearDown() override {
    if (serving_.joinable()) {
      Client killer(server_->port());
      killer.send_raw(frame_packet("k"));
      serving_.join();
    }
  }

  std::uint32_t symbol(const char* name) const { return image_->symbol(name).value().value & ~1u; }
  CortexM3& cpu() { return board_->chip().cpu; }

  std::unique_ptr<ElfImage> image_;
  std::unique_ptr<Board> board_;
  std::unique_ptr<BoardTarget> target_;
  std::unique_ptr<GdbServer> server_;
  std::thread serving_;
  GdbServer::End end_{};
};

// A packet framed as it is, its escapes already in place.
std::string frame_raw(const std::string& body) {
  char sum[3];
  std::snprintf(sum, sizeof sum, "%02x", checksum(body));
  return "$" + body + "#" + sum;
}

std::string hex_word(std::uint32_t v) { return le32_hex(v); }
std::string hex_address(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", v);
  return text;
}

TEST_F(GdbServerTest, AnswersTheQueriesOfAConnectingDebugger) {
  Client c(server_->port());
  ASSERT_TRUE(c.connected());
  EXPECT_EQ(c.request("qSupported:multiprocess+;swbreak+;hwbreak+;qRelocInsn+"), "PacketSize=4000;qXfer:features:read+");
  EXPECT_EQ(c.request("?"), "S05");
  EXPECT_EQ(c.request("qAttached"), "1");
  EXPECT_EQ(c.request("qOffsets"), "Text=0;Data=0;Bss=0");
  EXPECT_EQ(c.request("Hg0"), "OK");
  EXPECT_EQ(c.request("vCont?"), "vCont;c;C;s;S");
  // The description in pieces: 'm' while more follows, 'l' with the last.
  std::string xml;
  for (std::size_t offset = 0;; offset += 100) {
    const std::string part = c.request("qXfer:features:read:target.xml:" + hex_address(offset) + ",64");
    ASSERT_FALSE(part.empty());
    xml += part.substr(1);
    if (part[0] == 'l') break;
    ASSERT_EQ(part[0], 'm');
  }
  EXPECT_EQ(xml, target_xml());
  EXPECT_NE(xml.find("org.gnu.gdb.arm.m-profile"), std::string::npos);
  EXPECT_NE(xml.find("<reg name=\"faultmask\""), std::string::npos);
  EXPECT_EQ(c.request("qXfer:features:read:other.xml:0,64"), "E00");
}

TEST_F(GdbServerTest, UnknownPacketsGetTheEmptyReplyMalformedOnesAnError) {
  Client c(server_->port());
  for (const char* unknown : {"qFooBar", "vMustReplyEmpty", "!", "QStartNoAckMode", "Z9,0,0", "qfThreadInfo"})
    EXPECT_EQ(c.request(unknown), "") << unknown;
  for (const char* malformed : {"m", "mzz,4", "m20000000", "m20000000,", "m123456789,4", "M20000000,2:12", "M20000000,1:zz",
                                "X20000000,2:a", "p", "p17", "pxyz", "P0", "P0=1234", "G12",
                                "gx", "Z0,80001d8", "Z2,0,0", "C", "Cxx", "vCont;q", "qRcmd,7", "Hx", "D1"})
    EXPECT_EQ(c.request(malformed), "E01") << malformed;
  c.send_raw(frame_raw("X20000000,1:}"));  // an escape with nothing after it
  EXPECT_EQ(c.packet(), "E01");
  EXPECT_EQ(c.request("?"), "S05") << "the session goes on";
}

TEST_F(GdbServerTest, ChecksumsPiecesAndResends) {
  Client c(server_->port());
  // A bad checksum is refused with '-' and nothing happens.
  c.send_raw("$p0f#00");
  EXPECT_EQ(c.byte(), '-');
  // A packet in single bytes, behind noise.
  const std::string framed = frame_packet("p" + hex_address(kRegPc));
  c.send_raw("++");
  for (char ch : framed) c.send_raw(std::string(1, ch));
  EXPECT_EQ(c.byte(), '+');
  const auto pc = c.packet();
  ASSERT_TRUE(pc);
  EXPECT_EQ(*pc, hex_word(cpu().reg(Reg::Pc)));
  // '-' asks for the last reply again.
  c.send_raw("-");
  EXPECT_EQ(c.packet(), pc);
}

TEST_F(GdbServerTest, RegistersReadAndWrite) {
  Client c(server_->port());
  const std::string g = c.request("g");
  ASSERT_EQ(g.size(), kRegisterCount * 8u);
  EXPECT_EQ(g.substr(kRegPc * 8, 8), hex_word(cpu().reg(Reg::Pc)));
  EXPECT_EQ(g.substr(13 * 8, 8), hex_word(cpu().reg(Reg::Sp)));
  EXPECT_EQ(g.substr(17 * 8, 8), hex_word(cpu().reg(Reg::Msp)));
  EXPECT_EQ(g.substr(kRegXpsr * 8, 8), hex_word(0x01000000)) << "Thumb, thread mode";
  EXPECT_EQ(c.request("P5=" + hex_word(0x12345678)), "OK");
  EXPECT_EQ(cpu().reg(Reg::R5), 0x12345678u);
  EXPECT_EQ(c.request("p5"), hex_word(0x12345678));
  EXPECT_EQ(c.request("P13=" + hex_word(1)), "OK");  // primask
  EXPECT_EQ(cpu().reg(Reg::Primask), 1u);
  std::string all = g;
  all.replace(3 * 8, 8, hex_word(0xCAFEF00D));
  EXPECT_EQ(c.request("G" + all), "OK");
  EXPECT_EQ(cpu().reg(Reg::R3), 0xCAFEF00Du);
  EXPECT_EQ(cpu().reg(Reg::Primask), 0u) << "G wrote every register";
}

TEST_F(GdbServerTest, MemoryThroughTheBoardsBus) {
  Client c(server_->port());
  // Flash: the vector table's first word is the initial stack pointer.
  EXPECT_EQ(c.request("m8000000,4"), hex_word(cpu().read32(0x08000000)));
  EXPECT_EQ(c.request("m0,4"), hex_word(cpu().read32(0x08000000))) << "the boot alias";
  // X with every byte that needs an escape, then read back.
  const std::string bytes("\x7d\x23\x24\x2a\x00\xff", 6);
  std::string escaped;
  for (char b : bytes) {
    if (b == '}' || b == '#' || b == '$' || b == '*') escaped += {'}', static_cast<char>(b ^ 0x20)};
    else escaped += b;
  }
  c.send_raw(frame_raw("X20001000,6:" + escaped));
  EXPECT_EQ(c.packet(), "OK");
  EXPECT_EQ(c.request("m20001000,6"), to_hex(bytes));
  EXPECT_EQ(c.request("X20001000,0:"), "OK") << "GDB's probe for X";
  EXPECT_EQ(c.request("M20001002,2:abcd"), "OK");
  EXPECT_EQ(cpu().read_memory(0x20001000, 4), (std::vector<std::uint8_t>{0x7d, 0x23, 0xab, 0xcd}));
  // A peripheral register is read as the program would: RCC CR after reset.
  EXPECT_EQ(c.request("m40021000,4"), hex_word(0x00000083));
  // Nothing there, or past the end of RAM: an error, or the bytes up to it.
  EXPECT_EQ(c.request("m30000000,4"), "E01");
  EXPECT_EQ(c.request("mfffffffc,10"), "E01");
  EXPECT_EQ(c.request("m20004ffe,4").size(), 4u) << "two bytes, then the end of RAM";
  EXPECT_EQ(c.request("M30000000,1:00"), "E01");
  EXPECT_EQ(c.request("m20000000,0"), "");
  // A read larger than a packet is cut to fit one.
  EXPECT_LE(c.request("m8000000,100000").size(), 0x4000u);
}

// Registers whose reads change them are peeked: SysTick's COUNTFLAG stays
// set however often the debugger looks, until the program itself reads CTRL.
TEST_F(GdbServerTest, DebuggerReadsHaveNoSideEffects) {
  Client c(server_->port());
  EXPECT_EQ(c.request("Z0," + hex_address(symbol("HAL_TIM_PeriodElapsedCallback")) + ",2"), "OK");
  EXPECT_EQ(c.request("c"), "S05");
  ASSERT_TRUE(board_->chip().cpu.systick().countflag());
  const std::size_t reports = board_->diagnostics().reports().size();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c.request("me000e010,4"), hex_word(0x00010007));
  EXPECT_TRUE(board_->chip().cpu.systick().countflag());
  // A reserved offset and a block with its clock off read 0, unreported.
  EXPECT_EQ(c.request("m40012c60,4"), hex_word(0)) << "TIM1 past its last register";
  EXPECT_EQ(c.request("m40000000,4"), hex_word(0)) << "TIM2, clock off";
  EXPECT_EQ(c.request("m40013800,4"), "E01") << "USART1, not modelled";
  EXPECT_EQ(board_->diagnostics().reports().size(), reports);
}

TEST_F(GdbServerTest, BreakpointsStepsAndTimeThatStandsStill) {
  Client c(server_->port());
  const std::uint32_t callback = symbol("HAL_TIM_PeriodElapsedCallback");
  EXPECT_EQ(c.request("Z0," + hex_address(callback) + ",2"), "OK");
  EXPECT_EQ(c.request("vCont;c"), "S05");
  EXPECT_EQ(cpu().reg(Reg::Pc), callback);
  const SimTime hit = cpu().now();
  EXPECT_GT(hit, seconds(2));
  EXPECT_LT(hit, seconds(2) + milliseconds(2));
  // Halted, time stands: registers and memory reads take none.
  c.request("g");
  c.request("m40012c24,4");
  EXPECT_EQ(cpu().now(), hit);
  EXPECT_EQ(board_->now(), hit);
  // One step, one instruction.
  const std::uint64_t before = cpu().instructions();
  EXPECT_EQ(c.request("vCont;s:1;c"), "S05");
  EXPECT_EQ(cpu().instructions(), before + 1);
  EXPECT_NE(cpu().reg(Reg::Pc), callback);
  EXPECT_EQ(c.request("s"), "S05");
  EXPECT_EQ(cpu().instructions(), before + 2);
  // The next period.
  EXPECT_EQ(c.request("c"), "S05");
  EXPECT_EQ(cpu().now() - hit, seconds(2));
  EXPECT_EQ(c.request("z0," + hex_address(callback) + ",2"), "OK");
  EXPECT_EQ(c.request("z0," + hex_address(callback) + ",2"), "OK") << "removing twice is no error";
  EXPECT_EQ(c.request("c"), "W00") << "the run's end";
  EXPECT_EQ(cpu().now(), kEnd);
  serving_.join();
  EXPECT_EQ(end_, GdbServer::End::ProgramOver);
}

TEST_F(GdbServerTest, WatchpointsOnRamAndRegisters) {
  Client c(server_->port());
  const std::uint32_t uw_tick = symbol("uwTick");
  // From main on: the start-up code's clearing of .bss writes it too.
  EXPECT_EQ(c.request("Z0," + hex_address(symbol("main")) + ",2"), "OK");
  EXPECT_EQ(c.request("c"), "S05");
  EXPECT_EQ(c.request("z0," + hex_address(symbol("main")) + ",2"), "OK");
  EXPECT_EQ(c.request("Z2," + hex_address(uw_tick) + ",4"), "OK");
  EXPECT_EQ(c.request("c"), "T05watch:" + hex_address(uw_tick) + ";");
  EXPECT_EQ(cpu().read32(uw_tick), 1u) << "halted after the store";
  EXPECT_EQ(c.request("z2," + hex_address(uw_tick) + ",4"), "OK");
  // The update interrupt reads TIM1 SR; the callback's toggle writes GPIOB
  // BSRR. Set in the handler, so that no watchpoint slows the 2 s before it.
  const std::uint32_t handler = symbol("TIM1_UP_IRQHandler");
  EXPECT_EQ(c.request("Z0," + hex_address(handler) + ",2"), "OK");
  EXPECT_EQ(c.request("c"), "S05");
  EXPECT_EQ(c.request("z0," + hex_address(handler) + ",2"), "OK");
  const SimTime entered = cpu().now();
  EXPECT_GT(entered, seconds(2));
  EXPECT_EQ(c.request("Z3,40012c10,4"), "OK");
  EXPECT_EQ(c.request("c"), "T05rwatch:40012c10;");
  EXPECT_LT(cpu().now() - entered, microseconds(10));
  EXPECT_EQ(c.request("z3,40012c10,4"), "OK");
  EXPECT_EQ(c.request("Z4,40010c10,4"), "OK");
  EXPECT_EQ(c.request("c"), "T05awatch:40010c10;");
  EXPECT_EQ(c.request("z4,40010c10,4"), "OK");
}

class GdbServerLongRunTest : public GdbServerTest {
 protected:
  SimTime run_end() const override { return kLongEnd; }
};

TEST_F(GdbServerLongRunTest, CtrlCHaltsARunningProgram) {
  Client c(server_->port());
  c.send_raw(frame_packet("c"));
  EXPECT_EQ(c.byte(), '+');
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  c.send_raw("\x03");
  EXPECT_EQ(c.packet(), "S02");
  EXPECT_LT(cpu().now(), kLongEnd);
  EXPECT_EQ(c.request("?"), "S02");
  // A late Ctrl-C is dropped: the next step still steps.
  const std::uint64_t before = cpu().instructions();
  c.send_raw("\x03");
  EXPECT_EQ(c.request("s"), "S05");
  EXPECT_GE(cpu().instructions(), before);
}

TEST_F(GdbServerTest, MonitorCommands) {
  Client c(server_->port());
  const auto monitor = [&](const std::string& command) {
    const auto text = from_hex(c.request("qRcmd," + to_hex(command)));
    return text.value_or("<not hex>");
  };
  EXPECT_EQ(monitor("time"), "virtual time 0.000000000 s\n");
  EXPECT_EQ(c.request("Z0," + hex_address(symbol("HAL_TIM_PeriodElapsedCallback")) + ",2"), "OK");
  EXPECT_EQ(c.request("c"), "S05");
  EXPECT_EQ(monitor("time"), "virtual time " + format_seconds(cpu().now()) + " s\n");
  EXPECT_NE(monitor("hold PA0 200ms").find("PA0 held"), std::string::npos);
  EXPECT_EQ(board_->pin_level(PinId{0, 0}), PinLevel::Low);
  EXPECT_NE(monitor("hold PB8 200ms").find("unknown key"), std::string::npos);
  EXPECT_NE(monitor("hold PA1 soon").find("bad duration"), std::string::npos);
  EXPECT_EQ(monitor("hold PA1"), "hold: the duration is missing: hold PA1 DURATION, e.g. hold PA1 200ms\n");
  EXPECT_EQ(monitor("hold"), "hold: the key and the duration are missing, e.g. hold PA0 200ms\n");
  // The bound of every duration the board accepts, for the hold and its end.
  EXPECT_NE(monitor("hold PA1 201h").find("longer than 200h, the longest run"), std::string::npos);
  EXPECT_NE(monitor("hold PA1 200h").find("would end after 200h"), std::string::npos);
  EXPECT_NE(monitor("hold PA1 199h").find("PA1 held"), std::string::npos);
  EXPECT_NE(monitor("frobnicate").find("unknown monitor command"), std::string::npos);
  const SimTime at = cpu().now();
  EXPECT_NE(monitor("reset").find("system reset"), std::string::npos);
  EXPECT_EQ(cpu().reg(Reg::Pc), symbol("Reset_Handler"));
  EXPECT_EQ(cpu().now(), at) << "a reset takes no time";
  // The key is still held (200 ms from the hold) and comes up after it.
  EXPECT_EQ(c.request("c"), "S05");
  EXPECT_EQ(board_->pin_level(PinId{0, 0}), PinLevel::High);
  EXPECT_NEAR(to_seconds(cpu().now() - at), 2.0, 0.01) << "the timer from its start after the reset";
}

TEST_F(GdbServerLongRunTest, ADisconnectLeavesTheBoardForTheNextClient) {
  std::uint32_t pc = 0;
  {
    Client first(server_->port());
    EXPECT_EQ(first.request("Z0," + hex_address(symbol("HAL_TIM_PeriodElapsedCallback")) + ",2"), "OK");
    EXPECT_EQ(first.request("c"), "S05");
    pc = cpu().reg(Reg::Pc);
    first.send_raw("$m800");  // and gone in the middle of a packet
  }
  {
    Client second(server_->port());
    ASSERT_TRUE(second.connected());
    EXPECT_EQ(second.request("p" + hex_address(kRegPc)), hex_word(pc));
    EXPECT_EQ(second.request("D"), "OK");
  }
  Client third(server_->port());
  EXPECT_EQ(third.request("p" + hex_address(kRegPc)), hex_word(pc));
  // Gone while the program runs: it halts and waits.
  EXPECT_EQ(third.request("z0," + hex_address(symbol("HAL_TIM_PeriodElapsedCallback")) + ",2"), "OK");
  third.send_raw(frame_packet("c"));
  EXPECT_EQ(third.byte(), '+');
  third.close();
  Client fourth(server_->port());
  EXPECT_EQ(fourth.request("?"), "S02");
  EXPECT_LT(cpu().now(), kLongEnd);
}

}  // namespace
}  // namespace vboard::gdb

namespace vboard::gdb {
namespace {

// Whatever a client sends, the server answers and the board goes on: random
// packets built from the protocol's letters, numbers and bytes, some of
// them stepping the program (a continue could end the run and the session).
TEST_F(GdbServerTest, RandomPacketsNeitherCrashNorWedgeTheBoard) {
  Client c(server_->port());
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  const auto next = [&](std::uint32_t n) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return static_cast<std::uint32_t>(state % n);
  };
  const char* heads[] = {"m", "M", "X", "g", "G", "p", "P", "Z0,", "Z2,", "Z3,", "Z4,", "z0,", "z2,", "s", "vCont;s",
                         "qRcmd,", "qXfer:features:read:target.xml:", "H", "?", "q", "v", "S"};
  const char* addresses[] = {"0", "8000000", "20000000", "20004ffc", "40012c00", "e000e010", "ffffffff", "42000000",
                             "22000000", "1ffff000", "e0000000", "40010c0c"};
  const char* pieces[] = {",", ":", ";", "=", "}", "00", "ff", "4", "1000", "zz", "7fffffff", "68656c70", ""};
  for (int i = 0; i < 3000; ++i) {
    std::string p = heads[next(std::size(heads))];
    if (next(2)) p += addresses[next(std::size(addresses))];
    for (std::uint32_t k = next(5); k > 0; --k) p += pieces[next(std::size(pieces))];
    for (std::uint32_t k = next(3); k > 0; --k) p += static_cast<char>(next(256));
    const std::string reply = c.request(p);
    ASSERT_NE(reply, "<none>") << p;
  }
  EXPECT_EQ(c.request("z0,0,2"), "OK");
  EXPECT_TRUE(c.request("g").size() == kRegisterCount * 8u);
}

}  // namespace
}  // namespace vboard::gdb

namespace vboard::gdb {
namespace {

// A store through the bit-band alias hits a watchpoint on the word it
// changes, reported at the byte of its bit: two instructions put into RAM,
// str r1, [r0] and b ., with interrupts held off by PRIMASK.
TEST_F(GdbServerTest, WatchpointsSeeBitBandAliasAccesses) {
  Client c(server_->port());
  const std::uint32_t uw_tick = symbol("uwTick");
  const std::uint32_t bit = 9;  // in the word's second byte
  const std::uint32_t alias = 0x22000000 + (uw_tick - 0x20000000) * 32 + bit * 4;
  EXPECT_EQ(c.request("M20002000,4:0160fee7"), "OK");
  EXPECT_EQ(c.request("P0=" + hex_word(alias)), "OK");
  EXPECT_EQ(c.request("P1=" + hex_word(1)), "OK");
  EXPECT_EQ(c.request("P13=" + hex_word(1)), "OK");  // primask
  EXPECT_EQ(c.request("P" + hex_address(kRegPc) + "=" + hex_word(0x20002000)), "OK");
  EXPECT_EQ(c.request("Z2," + hex_address(uw_tick) + ",4"), "OK");
  EXPECT_EQ(c.request("s"), "T05watch:" + hex_address(uw_tick + 1) + ";");
  EXPECT_EQ(cpu().read32(uw_tick), 1u << bit);
  EXPECT_EQ(cpu().reg(Reg::Pc), 0x20002002u);
  EXPECT_EQ(c.request("z2," + hex_address(uw_tick) + ",4"), "OK");
  EXPECT_EQ(c.request("s"), "S05") << "the watchpoint and its alias words are gone";
}

}  // namespace
}  // namespace vboard::gdb

namespace vboard::gdb {
namespace {

// The core locked up while gdb lets it run: the run halts at once with a
// console line naming the lockup and SIGSEGV; continued, nothing executes,
// the board's time goes on, and Ctrl-C still halts it. SP outside RAM makes
// the next exception entry (or the push of the function) lock the core up.
TEST_F(GdbServerLongRunTest, ALockedUpCoreHaltsAndCanBeInterrupted) {
  Client c(server_->port());
  const std::string start = hex_address(symbol("HAL_TIM_Base_Start_IT"));
  EXPECT_EQ(c.request("Z0," + start + ",2"), "OK");
  EXPECT_EQ(c.request("c"), "S05");
  EXPECT_EQ(c.request("z0," + start + ",2"), "OK");
  EXPECT_EQ(c.request("Pd=" + hex_word(0x30000000)), "OK");  // sp
  const auto note = [](const std::optional<std::string>& packet) {
    EXPECT_TRUE(packet && packet->starts_with("O")) << packet.value_or("<none>");
    return packet ? from_hex(packet->substr(1)).value_or("<not hex>") : "<none>";
  };
  c.send_raw(frame_packet("c"));
  const std::string lockup = note(c.packet());
  EXPECT_TRUE(lockup.starts_with("vboard: core locked up: ")) << lockup;
  EXPECT_NE(lockup.find("outside RAM"), std::string::npos) << lockup;
  EXPECT_EQ(c.packet(), "S0b");
  EXPECT_TRUE(cpu().locked_up());
  EXPECT_EQ(c.request("?"), "S0b");
  const SimTime locked_at = cpu().now();
  EXPECT_LT(locked_at, seconds(1));

  c.send_raw(frame_packet("c"));
  EXPECT_EQ(c.byte(), '+');
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  c.send_raw("\x03");
  EXPECT_EQ(note(c.packet()), lockup) << "still locked up";
  EXPECT_EQ(c.packet(), "S02");
  EXPECT_GT(cpu().now(), locked_at) << "the board's time went on";
  EXPECT_LT(cpu().now(), kLongEnd);
  // A reset brings the core back; the program runs again.
  EXPECT_EQ(c.request("qRcmd," + to_hex("reset")).empty(), false);
  EXPECT_FALSE(cpu().locked_up());
  EXPECT_EQ(c.request("Z0," + start + ",2"), "OK");
  EXPECT_EQ(c.request("c"), "S05") << "no note once the core is back";
}

class GdbServerShortRunTest : public GdbServerTest {
 protected:
  static constexpr SimTime kShortEnd = milliseconds(50);
  SimTime run_end() const override { return kShortEnd; }
};

// Asleep with nothing able to wake the core (FAULTMASK set), each step lets
// time go on to the next event; the step that reaches the run's end ends
// the run there, as a continue does, and none goes past it.
TEST_F(GdbServerShortRunTest, StepsWhileAsleepNeverPassTheEnd) {
  Client c(server_->port());
  const std::string start = hex_address(symbol("HAL_TIM_Base_Start_IT"));
  EXPECT_EQ(c.request("Z0," + start + ",2"), "OK");
  EXPECT_EQ(c.request("c"), "S05");
  EXPECT_EQ(c.request("z0," + start + ",2"), "OK");
  EXPECT_EQ(c.request("M20002000,4:30bffee7"), "OK");  // wfi; b .
  EXPECT_EQ(c.request("P15=" + hex_word(1)), "OK");    // faultmask
  EXPECT_EQ(c.request("P" + hex_address(kRegPc) + "=" + hex_word(0x20002000)), "OK");
  EXPECT_EQ(c.request("s"), "S05");
  EXPECT_TRUE(cpu().asleep());
  std::string reply;
  for (int i = 0; i < 1000; ++i) {
    reply = c.request("s");
    if (reply != "S05") break;
    ASSERT_LE(board_->now(), kShortEnd) << "step " << i << " slept past the end";
  }
  EXPECT_EQ(reply, "W00");
  EXPECT_EQ(board_->now(), kShortEnd);
  serving_.join();
  EXPECT_EQ(end_, GdbServer::End::ProgramOver);
}

}  // namespace
}  // namespace vboard::gdb
