/*
 * Builds the parts in a fixed order, which is also their start order; `all` owns them, and the
 * plain pointers give direct access to two of them.
 */
#include "parts/board_parts.h"

#include "board/chip.h"
#include "parts/reset_line.h"
#include "parts/watch_crystal.h"

namespace vboard {

BoardParts make_board_parts(Board::Chip& chip, const BoardOptions& options) {
  BoardParts parts;
  auto keys = std::make_unique<Keys>(chip, options.holds);
  // Taken before the move empties the unique_ptr; it stays valid while parts.all holds the part.
  parts.keys = keys.get();
  parts.all.push_back(std::move(keys));
  if (options.display_present) {
    std::uint8_t port = 0;
    const Hd44780Module::Pins pins = Hd44780Module::board_pins(port);
    auto display = std::make_unique<Hd44780Module>(chip.port(static_cast<char>('A' + port)), pins, chip.scheduler,
                                                   chip.diagnostics);
    parts.display = display.get();
    parts.all.push_back(std::move(display));
  }
  if (options.lse_present) parts.all.push_back(std::make_unique<WatchCrystal>(chip));
  parts.all.push_back(std::make_unique<ResetLine>(chip, options.resets));
  return parts;
}

}  // namespace vboard
