#include "parts/board_parts.h"

namespace vboard {

BoardParts make_board_parts(Board::Chip& chip, const BoardOptions& options) {
  BoardParts parts;
  auto keys = std::make_unique<Keys>(chip, options.holds);
  parts.keys = keys.get();
  parts.all.push_back(std::move(keys));
  return parts;
}

}  // namespace vboard
