// Writing a piece of text straight into a stream's buffer, without the
// stream's sentry and formatting: the outputs that write a line per pin
// change use it. A short write marks the stream bad, as `<<` would.
#pragma once

#include <ostream>

namespace vboard {

inline void put_to_buffer(std::ostream& out, const char* text, std::streamsize length) {
  std::streambuf* buffer = out.rdbuf();
  if (buffer == nullptr || buffer->sputn(text, length) != length) out.setstate(std::ios::badbit);
}

}  // namespace vboard
