// Reading what a command wrote and building its shell line, for the tests
// that run the vboard command and check its output.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vboard::test {

// The whole file, byte for byte; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// `arg` as one word for /bin/sh, whatever it holds.
inline std::string shell_quoted(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The lines of `text`, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// How a command ended and what it wrote.
struct CommandResult {
  int status = -1;  // exit status, -1 when it did not exit
  std::string out, err;
};

// Runs `words` (each quoted) through /bin/sh with no input, its standard
// output and error kept in `folder` as files "stdout" and "stderr".
inline CommandResult run_command(const std::vector<std::string>& words, const std::filesystem::path& folder) {
  std::string line;
  for (const auto& w : words) line += (line.empty() ? "" : " ") + shell_quoted(w);
  const std::filesystem::path out = folder / "stdout", err = folder / "stderr";
  line += " </dev/null >" + shell_quoted(out.string()) + " 2>" + shell_quoted(err.string());
  const int raw = std::system(line.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out), read_file(err)};
}

}  // namespace vboard::test
