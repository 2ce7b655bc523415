// Text from outside (a command-line argument, a key of a file) quoted for a
// one-line message: "like this", with a quote, a backslash and every control
// byte written as an escape (\", \\, \n, \t, \x00), so a message stays one
// line whatever the text holds. escaped() is the same without the quotes.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace vboard {

// The text with the escapes, without the quotes: for a library's message.
inline std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

inline std::string quoted(std::string_view text) { return "\"" + escaped(text) + "\""; }

}  // namespace vboard
