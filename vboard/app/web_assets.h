// The page's files, compiled into the command from vboard/app/web/ (the
// build writes their bytes into web_assets.cpp).
#pragma once

#include <span>
#include <string_view>

namespace vboard {

struct WebAsset {
  std::string_view path;  // "/app.js"; "/index.html" is also "/"
  std::string_view type;  // its Content-Type
  std::string_view body;
};

std::span<const WebAsset> web_assets();

}  // namespace vboard
