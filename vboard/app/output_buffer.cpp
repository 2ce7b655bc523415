#include "output_buffer.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

namespace vboard::cli {

namespace {
std::atomic<bool> g_give_up{false};
}  // namespace

void OutputBuffer::give_up_blocked_writes() { g_give_up.store(true, std::memory_order_relaxed); }

OutputBuffer::OutputBuffer(int fd, bool owned, std::size_t size)
    : fd_(fd), owned_(owned), buffer_(std::make_unique<char[]>(size)), size_(size) {
  setp(buffer_.get(), buffer_.get() + size_);
}

OutputBuffer::~OutputBuffer() {
  drain();
  if (owned_) ::close(fd_);
}

std::streamsize OutputBuffer::xsputn(const char* text, std::streamsize length) {
  if (length <= epptr() - pptr()) {
    traits_type::copy(pptr(), text, static_cast<std::size_t>(length));
    pbump(static_cast<int>(length));
    return length;
  }
  return std::streambuf::xsputn(text, length);
}

OutputBuffer::int_type OutputBuffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int OutputBuffer::sync() { return drain() ? 0 : -1; }

// Writes out what is buffered. A write cut short by a signal is tried again
// unless the run is ending; then only what the descriptor takes at once is
// written (a PIPE_BUF at a time while poll says it is writable), the rest
// dropped.
bool OutputBuffer::drain() {
  const char* p = pbase();
  std::size_t left = static_cast<std::size_t>(pptr() - pbase());
  setp(buffer_.get(), buffer_.get() + size_);
  if (error_ != 0) return false;
  while (left > 0 && !cut_) {
    std::size_t chunk = left;
    if (g_give_up.load(std::memory_order_relaxed)) {
      pollfd ready{fd_, POLLOUT, 0};
      if (::poll(&ready, 1, 0) != 1 || !(ready.revents & POLLOUT)) {
        cut_ = true;
        break;
      }
      chunk = std::min<std::size_t>(left, PIPE_BUF);
    }
    const ssize_t n = ::write(fd_, p, chunk);
    if (n > 0) {
      p += n;
      left -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;  // the loop looks at g_give_up again
    } else {
      error_ = n < 0 ? errno : EIO;
      return false;
    }
  }
  return true;
}

}  // namespace vboard::cli
