// A session reads the image, builds the board with its holds bounced as asked
// and hands it out reset; its outputs hear the board up to the run's end.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "image/elf_image.h"
#include "parts/board_pins.h"
#include "session/session.h"

namespace vboard {
namespace {

std::string image(const char* program) { return std::string(IMAGE_DIR) + "/" + program + ".elf"; }

// The trace lines of one pin.
std::vector<std::string> lines_of(const std::string& trace, const std::string& pin) {
  std::vector<std::string> out;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);)
    if (line.find(" " + pin + " ") != std::string::npos) out.push_back(line);
  return out;
}

TEST(Session, HoldsBounceAsAskedAndOutputsEndAtTheRunsEnd) {
  const struct {
    SimDuration bounce;
    bool bounces;
  } cases[] = {{0, false}, {milliseconds(5), true}};
  for (const auto& c : cases) {
    SessionOptions options;
    options.image = image("tick_blink");
    options.board.holds = {{*parse_pin_name("PA0"), seconds(1), milliseconds(300)}};
    options.bounce = {c.bounce, 7};
    Session session(options);
    EXPECT_EQ(session.board().now(), 0u);
    std::ostringstream trace;
    SessionOutputs outputs;
    outputs.trace = &trace;
    session.attach(outputs, milliseconds(1200));
    session.board().run_until(seconds(3));

    const auto key = lines_of(trace.str(), "PA0");
    ASSERT_GE(key.size(), 2u) << "the reset level and the press";
    EXPECT_EQ(key[0], "0.000000000 PA0 1");
    EXPECT_EQ(key[1], "1.000000000 PA0 0");
    // Clean: the press alone until the end at 1.2 s; bouncing: the contact
    // opens and closes again within the first 5 ms.
    if (c.bounces) EXPECT_GT(key.size(), 3u) << trace.str();
    else EXPECT_EQ(key.size(), 2u) << trace.str();
    // Nothing after the end, where tick_blink's first blink (at 2 s) would be.
    std::istringstream lines(trace.str());
    for (std::string line; std::getline(lines, line);) EXPECT_LE(std::stod(line), 1.2) << line;
  }
}

TEST(Session, ABadImageIsAnImageError) {
  for (const char* path : {"/nonexistent/x.elf", IMAGE_DIR}) {
    SessionOptions options;
    options.image = path;
    EXPECT_THROW(Session{options}, ImageError) << path;
  }
}

}  // namespace
}  // namespace vboard
