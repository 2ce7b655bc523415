#include "run_outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <utility>

namespace vboard::cli {

constexpr std::size_t kOutputBuffer = std::size_t{1} << 20;

StandardOutput::StandardOutput() : buffer_(STDOUT_FILENO, false, kOutputBuffer), saved_(std::cout.rdbuf(&buffer_)) {}

StandardOutput::~StandardOutput() {
  std::cout.flush();
  std::cout.rdbuf(saved_);
}

void Output::check() {
  if (stream->good()) return;
  const int error = buffer ? buffer->error() : 0;
  throw OutputError("cannot write " + (path == "-" ? std::string("standard output") : "\"" + path + "\"") +
                    " for " + option + (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
}

void Output::flush() {
  stream->flush();
  check();
}

Output open_output(const std::string& path, const std::string& option, StandardOutput* standard_output) {
  Output out{path, option, nullptr, nullptr, nullptr, nullptr};
  if (path == "-") {
    out.stream = &std::cout;
    out.buffer = standard_output ? &standard_output->buffer() : nullptr;
    return out;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw OutputError("cannot write \"" + path + "\" for " + option + ": " + std::strerror(errno));
  out.file_buffer = std::make_unique<OutputBuffer>(fd, true, kOutputBuffer);
  out.file = std::make_unique<std::ostream>(out.file_buffer.get());
  out.stream = out.file.get();
  out.buffer = out.file_buffer.get();
  return out;
}

namespace {

// A file's identity, to find two names for one file.
std::optional<std::pair<dev_t, ino_t>> identity(const std::string& path) {
  struct stat st {};
  const int rc = path == "-" ? ::fstat(STDOUT_FILENO, &st) : ::stat(path.c_str(), &st);
  if (rc != 0 || !S_ISREG(st.st_mode)) return std::nullopt;  // a device may well take two outputs
  return std::pair{st.st_dev, st.st_ino};
}

}  // namespace

void check_output_names(const RunOptions& options) {
  struct Named {
    const char* option;
    const std::optional<std::string>& path;
  };
  const Named outputs[] = {{"--trace", options.trace}, {"--vcd", options.vcd}, {"--lcd", options.lcd}};
  for (const Named& o : outputs) {
    if (!o.path || *o.path == "-") continue;
    if (std::filesystem::is_directory(*o.path))
      throw UsageError("\"" + *o.path + "\" for " + o.option + " is a directory");
    const auto id = identity(*o.path);
    const auto names = [&](const std::string& input) { return *o.path == input || (id && id == identity(input)); };
    if (names(options.image))
      throw UsageError(std::string(o.option) + " names the image file \"" + options.image + "\"");
    if (options.scenario && names(*options.scenario))
      throw UsageError(std::string(o.option) + " names the scenario file \"" + *options.scenario + "\"");
  }
  for (std::size_t i = 0; i < std::size(outputs); ++i)
    for (std::size_t j = i + 1; j < std::size(outputs); ++j) {
      const Named& a = outputs[i];
      const Named& b = outputs[j];
      if (!a.path || !b.path) continue;
      const auto id = identity(*a.path);
      if (*a.path == *b.path || (id && id == identity(*b.path)))
        throw UsageError(std::string(a.option) + " and " + b.option + " name the same file \"" + *b.path + "\"");
    }
}


std::string summary_line(SimDuration simulated, std::uint64_t instructions, double wall) {
  const std::string ratio = wall > 0 ? ", " + ratio_text(to_seconds(simulated) / wall) + "x real time" : "";
  char wall_text[32];
  std::snprintf(wall_text, sizeof wall_text, "%.3f", wall);
  return "simulated " + format_seconds(simulated) + " s, " + std::to_string(instructions) + " instructions, wall " +
         wall_text + " s" + ratio;
}

std::string ratio_text(double r) {
  int decimals = 0;
  if (r < 100) {
    decimals = 1;
    for (double x = r; x < 10 && x > 0 && decimals < 12; x *= 10) ++decimals;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, r);
  return text;
}

}  // namespace vboard::cli
