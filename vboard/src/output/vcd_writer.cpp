/*
 * Turns pin changes into a value-change dump, written as they arrive. The constructor writes the
 * header; reports at time 0 are then held until each pin has one or a later change comes, and go
 * out together as the initial values. After that a change is written only if the pin's value
 * differs from its last one, with a new stamp only when time has reached a later unit. finish()
 * must come last, since it closes the dump to further reports.
 */
#include "output/vcd_writer.h"

#include "output/stream_put.h"

#include <algorithm>

namespace vboard {

namespace {

// Identifier codes from the printable characters '!'..'~', as short as possible.
std::string identifier_code(std::size_t index) {
  // Codes count through all one-character strings, then all two-character ones, first character
  // fastest: 93 gives "~", 94 gives "!!". The decrement in the loop condition makes the longer
  // codes start at "!!" without a gap.
  constexpr std::size_t kBase = '~' - '!' + 1;
  std::string code;
  do {
    code.push_back(static_cast<char>('!' + index % kBase));
    index /= kBase;
  } while (index-- > 0);
  return code;
}

}  // namespace

std::uint64_t VcdWriter::to_picoseconds(SimTime t) {
  // 23.06304 quanta per ps: scale exactly in 128 bits. The result fits in 64 bits.
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(t) * 1'000'000'000'000ULL /
                                    kQuantaPerSecond);
}

std::optional<VcdWriter::Timescale> VcdWriter::parse_timescale(std::string_view text) {
  const struct {
    std::string_view unit;
    std::uint64_t picoseconds;
  } units[] = {{"ps", 1}, {"ns", 1'000}, {"us", 1'000'000}, {"ms", 1'000'000'000}, {"s", 1'000'000'000'000}};
  // Only the 15 exact spellings match, so "1 ns" and "1000ns" are refused; "10us" gives 10,000,000
  // ps.
  for (std::uint64_t count : {1, 10, 100})
    for (const auto& u : units)
      if (text == std::to_string(count) + std::string(u.unit)) return Timescale{count * u.picoseconds, std::string(text)};
  return std::nullopt;
}

std::uint64_t VcdWriter::stamp_of(SimTime t) const { return to_picoseconds(t) / timescale_.picoseconds; }

VcdWriter::VcdWriter(std::ostream& out, std::vector<PinId> pins, Timescale timescale)
    : out_(out),
      pins_(std::move(pins)),
      timescale_(std::move(timescale)),
      values_(pins_.size(), 'x'),
      reported_(pins_.size(), false),
      unreported_(pins_.size()) {
  index_.fill(kNotListed);
  // A pin listed twice keeps its first place.
  for (std::size_t i = 0; i < pins_.size(); ++i)
    if (pins_[i].port < kPorts && pins_[i].pin < 16 && index_[pins_[i].port * 16u + pins_[i].pin] == kNotListed)
      index_[pins_[i].port * 16u + pins_[i].pin] = static_cast<std::int16_t>(i);
  out_ << "$version vboard $end\n"
       << "$comment board time rounded down to " << timescale_.text << " $end\n"
       << "$timescale " << timescale_.text << " $end\n"
       << "$scope module board $end\n";
  for (std::size_t i = 0; i < pins_.size(); ++i) {
    codes_.push_back(identifier_code(i));
    out_ << "$var wire 1 " << codes_[i] << ' ' << pins_[i].name() << " $end\n";
  }
  out_ << "$upscope $end\n"
       << "$enddefinitions $end\n";
  // With no pins, no report can bring unreported_ to zero.
  if (pins_.empty()) write_dumpvars();
}

void VcdWriter::write_dumpvars() {
  out_ << "#0\n$dumpvars\n";
  for (std::size_t i = 0; i < pins_.size(); ++i) out_ << values_[i] << codes_[i] << '\n';
  out_ << "$end\n";
  dumped_ = true;
}

void VcdWriter::put(const char* text, std::size_t length) {
  if (out_.good()) put_to_buffer(out_, text, static_cast<std::streamsize>(length));
}

void VcdWriter::on_pin_change(PinId pin, PinLevel level, SimTime when) {
  if (finished_ || pin.port >= kPorts || pin.pin >= 16) return;
  const std::int16_t listed = index_[pin.port * 16u + pin.pin];
  if (listed == kNotListed) return;
  const auto index = static_cast<std::size_t>(listed);
  const char value = pin_level_char(level);

  if (!dumped_) {
    // A second report of a pin at time 0 is a change, not a reset level: it forces the initial
    // values out and follows them under #0.
    if (when == 0 && !reported_[index]) {
      reported_[index] = true;
      values_[index] = value;
      if (--unreported_ == 0) write_dumpvars();
      return;
    }
    write_dumpvars();
  }
  if (values_[index] == value) return;

  // "#<stamp>\n" when time moved on to a later stamp, then "<value><code>\n".
  // Board time never runs backward; should a report do so, it joins the last stamp.
  char line[48];
  // At most '#', 20 digits, two newlines and the value, 24 characters, leaving 24 for the code.
  char* p = line;
  // A run of changes at one instant skips the 128-bit division.
  if (when != stamped_time_) {
    const std::uint64_t stamp = stamp_of(when);
    if (stamp > stamp_) {
      stamp_ = stamp;
      stamped_time_ = when;
      *p++ = '#';
      char digits[20];
      int n = 0;
      std::uint64_t rest = stamp;
      do {
        digits[n++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
      } while (rest != 0);
      while (n > 0) *p++ = digits[--n];
      *p++ = '\n';
    } else if (stamp == stamp_) {
      stamped_time_ = when;
    }
  }
  values_[index] = value;
  *p++ = value;
  const std::string& code = codes_[index];
  p = std::copy(code.begin(), code.end(), p);
  *p++ = '\n';
  put(line, static_cast<std::size_t>(p - line));
}

void VcdWriter::finish(SimTime end) {
  if (finished_) return;
  if (!dumped_) write_dumpvars();
  const std::uint64_t stamp = stamp_of(end);
  // No closing stamp if the end falls in the last stamp's unit.
  if (stamp > stamp_) {
    stamp_ = stamp;
    out_ << '#' << stamp_ << '\n';
  }
  finished_ = true;
  out_.flush();
}

}  // namespace vboard
