/*
 * Checks the names of a run's output files, opens them through large buffers and turns a failed
 * write into an OutputError that names the option. check_output_names and
 * check_outputs_can_be_opened only look at the file system, so they belong before the first
 * open_output, which empties the file it opens. Names are compared as Targets: device and inode
 * for a file that exists, a resolved path for one that does not. The last functions format the
 * text printed when a run ends.
 */
#include "run_outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

namespace vboard::cli {

constexpr std::size_t kOutputBuffer = std::size_t{1} << 20;

// buffer_ is declared before saved_, so it is built before std::cout is pointed at it. rdbuf
// returns the old buffer, which the destructor needs.
StandardOutput::StandardOutput() : buffer_(STDOUT_FILENO, false, kOutputBuffer), saved_(std::cout.rdbuf(&buffer_)) {}

// std::cout outlives this object, so it must be flushed through buffer_ and then given its old
// buffer back before buffer_ is destroyed.
StandardOutput::~StandardOutput() {
  std::cout.flush();
  std::cout.rdbuf(saved_);
}

// A stream stays failed once a write has failed, so checking now and then is enough to catch an
// earlier failure. Without a buffer to ask, the message ends without a reason.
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
  // The stream and its buffer live on the heap, so the raw pointers in out stay valid when the
  // Output is moved to the caller.
  out.file = std::make_unique<std::ostream>(out.file_buffer.get());
  out.stream = out.file.get();
  out.buffer = out.file_buffer.get();
  return out;
}

namespace {

namespace fs = std::filesystem;

// What an output will be: a file by device and inode, or, for one that does
// not exist yet, by the name it will have once every symlink and "." or ".."
// is resolved. A character device has none: it may take several outputs.
struct Target {
  // When this is set, name stays empty, so the default comparison never mixes the two ways of
  // naming a target.
  std::optional<std::pair<dev_t, ino_t>> file;
  std::string name;
  bool operator==(const Target&) const = default;
};

std::optional<Target> target_of_descriptor(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISCHR(st.st_mode)) return std::nullopt;
  return Target{std::pair{st.st_dev, st.st_ino}, ""};
}

std::optional<Target> target_of(const std::string& path) {
  struct stat st {};
  // stat follows symlinks, so a link, a hard link and the plain name of one file all give the same
  // device and inode.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISCHR(st.st_mode)) return std::nullopt;
    return Target{std::pair{st.st_dev, st.st_ino}, ""};
  }
  // Not there yet: follow the symlinks that lead to it (a dangling one
  // names the file it will create), then resolve what exists of the rest.
  std::error_code error;
  fs::path p = fs::absolute(path, error).lexically_normal();
  // The limit of 40 ends a ring of links, such as a to b and b to a. A relative link is read
  // against the folder that holds it, not the working directory.
  for (int i = 0; i < 40 && fs::is_symlink(p, error); ++i) {
    const fs::path to = fs::read_symlink(p, error);
    if (error) break;
    p = (to.is_absolute() ? to : p.parent_path() / to).lexically_normal();
  }
  const fs::path resolved = fs::weakly_canonical(p, error);
  return Target{std::nullopt, (error ? p : resolved).string()};
}

// Whether `path` names standard output itself, by whatever name.
bool names_standard_output(const std::string& path) {
  if (path == "-") return true;
  static const fs::path kNames[] = {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1",
                                    "/proc/" + std::to_string(::getpid()) + "/fd/1"};
  std::error_code error;
  fs::path p = fs::absolute(path, error).lexically_normal();
  for (int i = 0; i < 40; ++i) {
    // Each name is tested before its link is followed: /dev/stdout is a symlink itself, and
    // following it to the end gives a terminal or file that no longer matches this list.
    for (const fs::path& name : kNames)
      if (p == name) return true;
    if (!fs::is_symlink(p, error)) return false;
    const fs::path to = fs::read_symlink(p, error);
    if (error) return false;
    p = (to.is_absolute() ? to : p.parent_path() / to).lexically_normal();
  }
  return false;
}

}  // namespace

void check_output_names(const RunOptions& options) {
  struct Named {
    const char* option;
    std::optional<std::string> path;
  };
  std::vector<Named> outputs;
  for (const Named& o : {Named{"--trace", options.trace}, Named{"--vcd", options.vcd}, Named{"--lcd", options.lcd}})
    if (o.path) outputs.push_back(o);
  // Standard output, whichever name reaches it, takes one output only.
  std::vector<std::string> to_standard_output;
  // --leds takes standard output without naming it, so --leds together with "--trace -" makes two
  // entries and is refused.
  if (options.leds) to_standard_output.push_back("--leds");
  for (const Named& o : outputs)
    if (names_standard_output(*o.path))
      to_standard_output.push_back(std::string(o.option) + (*o.path == "-" ? "" : " " + *o.path));
  if (to_standard_output.size() > 1)
    throw UsageError(to_standard_output[0] + " and " + to_standard_output[1] +
                     " both write to standard output; send one to a file");
  for (const Named& o : outputs) {
    if (*o.path == "-") continue;
    if (fs::is_directory(*o.path)) throw UsageError("\"" + *o.path + "\" for " + o.option + " is a directory");
    const auto target = target_of(*o.path);
    // A character device such as /dev/null has no target and can't clash with an input or another
    // output.
    if (!target) continue;
    if (target == target_of(options.image))
      throw UsageError(std::string(o.option) + " names the image file \"" + options.image + "\"");
    if (options.scenario && target == target_of(*options.scenario))
      throw UsageError(std::string(o.option) + " names the scenario file \"" + *options.scenario + "\"");
    // The file standard output goes to, while something writes there.
    if (!to_standard_output.empty() && !names_standard_output(*o.path) && target == target_of_descriptor(STDOUT_FILENO))
      throw UsageError(std::string(o.option) + " names the file standard output goes to, where " +
                       to_standard_output[0] + " writes");
  }
  // Each pair is compared once, by target and not by text, so "a.txt" and "./a.txt" clash even
  // before the file exists.
  for (std::size_t i = 0; i < outputs.size(); ++i)
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      const Named& a = outputs[i];
      const Named& b = outputs[j];
      if (*a.path == "-" || *b.path == "-") continue;
      const auto target = target_of(*a.path);
      if (target && target == target_of(*b.path))
        throw UsageError(std::string(a.option) + " and " + b.option + " name the same file \"" + *b.path + "\"");
    }
}

void check_outputs_can_be_opened(const RunOptions& options) {
  for (const auto& [option, path] : {std::pair{"--trace", options.trace}, std::pair{"--vcd", options.vcd},
                                     std::pair{"--lcd", options.lcd}}) {
    if (!path || *path == "-") continue;
    std::error_code error;
    const bool exists = fs::exists(*path, error);
    // fs::absolute gives a bare name such as "a.txt" a parent folder; without it the path tested
    // would be empty.
    const fs::path folder = fs::absolute(*path, error).parent_path();
    // An existing file needs write permission itself. A new one needs write and search permission
    // on its folder, where its entry will be made.
    const bool can = exists ? ::access(path->c_str(), W_OK) == 0 : ::access(folder.c_str(), W_OK | X_OK) == 0;
    if (!can) throw OutputError("cannot write \"" + *path + "\" for " + option + ": " + std::strerror(errno));
  }
}

std::string summary_line(SimDuration simulated, std::uint64_t instructions, double wall) {
  // A wall time of 0 leaves the ratio out, which avoids a division by zero.
  const std::string ratio = wall > 0 ? ", " + ratio_text(to_seconds(simulated) / wall) + "x real time" : "";
  char wall_text[32];
  std::snprintf(wall_text, sizeof wall_text, "%.3f", wall);
  return "simulated " + format_seconds(simulated) + " s, " + std::to_string(instructions) + " instructions, wall " +
         wall_text + " s" + ratio;
}

const char* signal_name(int signal) { return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "signal"; }

std::string ratio_text(double r) {
  int decimals = 0;
  if (r < 100) {
    decimals = 1;
    // Each step up to 10 adds a decimal: 1.5 becomes 15 after one step, so two decimals give
    // "1.50", and 0.05 takes three steps and gives "0.0500". The test for x > 0 ends the loop at
    // once for a ratio of 0, and 12 caps the decimals for tiny ones.
    for (double x = r; x < 10 && x > 0 && decimals < 12; x *= 10) ++decimals;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, r);
  return text;
}

}  // namespace vboard::cli
