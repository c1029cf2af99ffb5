#include "platform/dir_watch.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace marblecove::platform {

namespace {

constexpr std::uint32_t appear_mask = IN_CREATE | IN_MOVED_TO | IN_ATTRIB;
constexpr std::uint32_t remove_mask = IN_DELETE | IN_MOVED_FROM;

}  // namespace

std::expected<DirectoryWatch, OsError> DirectoryWatch::create(
    const std::filesystem::path& directory, const std::filesystem::path& name) {
  const int descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (descriptor < 0) return std::unexpected(OsError{errno});
  // IN_ONLYDIR: the directory itself, never a file or a link planted there.
  if (::inotify_add_watch(descriptor, directory.c_str(),
                          appear_mask | remove_mask | IN_ONLYDIR) < 0) {
    const int error = errno;
    ::close(descriptor);
    return std::unexpected(OsError{error});
  }
  return DirectoryWatch(descriptor, name);
}

DirectoryWatch::DirectoryWatch(DirectoryWatch&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), name_(std::move(other.name_)) {}

DirectoryWatch& DirectoryWatch::operator=(DirectoryWatch&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
    name_ = std::move(other.name_);
  }
  return *this;
}

DirectoryWatch::~DirectoryWatch() {
  close();
}

void DirectoryWatch::close() {
  if (handle_ >= 0) ::close(static_cast<int>(std::exchange(handle_, -1)));
}

std::expected<WatchEvent, OsError> DirectoryWatch::wait(std::chrono::milliseconds limit) {
  const int descriptor = static_cast<int>(handle_);
  pollfd ready{descriptor, POLLIN, 0};
  const auto timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(
      std::max<std::chrono::milliseconds::rep>(limit.count(), 0), 1 << 30));
  const int polled = ::poll(&ready, 1, timeout);
  if (polled < 0) {
    // A signal cut the wait short: the caller looks at its clock and again.
    if (errno == EINTR) return WatchEvent::Quiet;
    return std::unexpected(OsError{errno});
  }
  if (polled == 0) return WatchEvent::Quiet;
  // Every queued event is read; those about other names are dropped. A
  // removal wins over a change in the same batch.
  WatchEvent seen = WatchEvent::Quiet;
  alignas(inotify_event) std::array<char, 16384> buffer;
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;
      return std::unexpected(OsError{errno});
    }
    for (ssize_t offset = 0; offset < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // The whole queue overflowed: the file's own event may be among those
      // lost, so it is looked at again.
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        if (seen == WatchEvent::Quiet) seen = WatchEvent::Changed;
        continue;
      }
      if (event->len == 0 || std::strcmp(event->name, name_.c_str()) != 0) continue;
      if ((event->mask & remove_mask) != 0) {
        seen = WatchEvent::Removed;
      } else if (seen == WatchEvent::Quiet) {
        seen = WatchEvent::Changed;
      }
    }
  }
  return seen;
}

}  // namespace marblecove::platform
