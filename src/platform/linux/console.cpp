#include "platform/console.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <optional>
#include <thread>

namespace marblecove::platform {

namespace {

// The writer in progress (one at a time, the caller serialises), so that
// another thread can interrupt its write with a signal. The signal is sent
// under the same lock that the writer takes to leave, so it never reaches a
// thread that has gone.
std::mutex writer_lock;
std::optional<pthread_t> writer;
std::atomic<bool> cut_short{false};

// Ignored by default and used by nothing else here: a stray one costs an
// interrupted system call, which every blocking call of the daemon retries.
constexpr int interrupting_signal = SIGURG;

void do_nothing(int) {}

// Marks the calling thread as the writer while it lives.
class WriterMark {
 public:
  WriterMark() {
    std::lock_guard lock(writer_lock);
    writer = ::pthread_self();
  }
  WriterMark(const WriterMark&) = delete;
  WriterMark& operator=(const WriterMark&) = delete;
  ~WriterMark() {
    std::lock_guard lock(writer_lock);
    writer.reset();
  }
};

}  // namespace

bool stderr_is_terminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

bool write_stderr(std::string_view bytes) {
  if (cut_short.load(std::memory_order_acquire)) return false;
  const WriterMark mark;
  while (!bytes.empty()) {
    ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR && !cut_short.load(std::memory_order_acquire)) continue;
      return false;
    }
    if (written == 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
    if (!bytes.empty() && cut_short.load(std::memory_order_acquire)) return false;
  }
  return true;
}

bool write_stderr_coloured(std::string_view bytes) {
  return write_stderr(bytes);
}

bool cut_short_stderr_writes() {
  // Without SA_RESTART, so that a blocked write returns. Installed here, the
  // first time it is needed, and never again taken away.
  struct sigaction action {};
  action.sa_handler = do_nothing;
  sigemptyset(&action.sa_mask);
  ::sigaction(interrupting_signal, &action, nullptr);
  cut_short.store(true, std::memory_order_release);

  // A signal that arrives just before the writer enters its write is lost:
  // it is sent again until the writer leaves.
  const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    {
      std::lock_guard lock(writer_lock);
      if (!writer) return true;
      ::pthread_kill(*writer, interrupting_signal);
    }
    if (std::chrono::steady_clock::now() > give_up_at) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::size_t stderr_queued_bytes() noexcept {
  struct stat status {};
  if (::fstat(STDERR_FILENO, &status) != 0) return 0;
  int queued = 0;
  // A pipe counts what waits in it from either end; a socket's and a
  // terminal's output queue is what their reader has not taken (SIOCOUTQ
  // and TIOCOUTQ are the same request).
  unsigned long request = 0;
  if (S_ISFIFO(status.st_mode)) {
    request = FIONREAD;
  } else if (S_ISSOCK(status.st_mode) || S_ISCHR(status.st_mode)) {
    request = TIOCOUTQ;
  } else {
    return 0;
  }
  if (::ioctl(STDERR_FILENO, request, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::size_t>(queued);
}

bool write_stderr_if_ready(std::string_view bytes) {
  // A pipe or socket that polls writable takes a short write without
  // blocking.
  pollfd ready{STDERR_FILENO, POLLOUT, 0};
  if (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) return false;
  const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
  return written == static_cast<ssize_t>(bytes.size());
}

void use_binary_standard_output() {}

void use_binary_standard_input() {}

}  // namespace marblecove::platform
