// An output's stream buffer on a file descriptor, for the run's outputs and
// its standard output. A failed write keeps its reason (errno) for the
// one-line error. Once the run is to end on a signal, a write that would
// block (a pipe nobody reads) is given up: the output is cut where it stood,
// and the run ends as any interrupted run does.
#pragma once

#include <cstddef>
#include <memory>
#include <streambuf>

namespace vboard::cli {

class OutputBuffer final : public std::streambuf {
 public:
  // `owned`: the descriptor is closed with the buffer.
  OutputBuffer(int fd, bool owned, std::size_t size);
  ~OutputBuffer() override;
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  // Called from the signal handler's flag: from now on no write blocks.
  static void give_up_blocked_writes();

  int error() const { return error_; }  // errno of the failed write, 0 if none
  bool cut() const { return cut_; }      // given up after a signal

 protected:
  // A piece that fits in the buffer is copied in at once (the trace writes a
  // short line per pin change); anything else goes through overflow.
  std::streamsize xsputn(const char* text, std::streamsize length) override;
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool drain();

  int fd_;
  bool owned_;
  std::unique_ptr<char[]> buffer_;
  std::size_t size_;
  int error_ = 0;
  bool cut_ = false;
};

}  // namespace vboard::cli
