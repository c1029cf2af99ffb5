#include "platform/dir_watch.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

namespace marblecove::platform {

namespace {

constexpr std::uint32_t appear_mask = IN_CREATE | IN_MOVED_TO | IN_ATTRIB;
constexpr std::uint32_t remove_mask = IN_DELETE | IN_MOVED_FROM;

// Closing an inotify instance waits for the kernel's grace period (an SRCU
// synchronisation: 2 to 16 ms measured here), which a reader would pay
// between its wake-up and its return. So instances are not closed: a
// finished watch leaves its instance, its watch descriptor still in place,
// here for the next one, which removes that watch first (off the path from
// a wake-up to the return; the kernel tears it down in the background).
// Events of the old watch still queued carry its watch descriptor and are
// dropped by the new one. At most a few are kept; any beyond are closed.
class IdleInstances {
 public:
  struct Idle {
    int descriptor = -1;
    int watch = -1;
  };

  Idle take() {
    const std::lock_guard lock(mutex_);
    return count_ == 0 ? Idle{} : idle_[--count_];
  }
  void give(Idle idle) {
    {
      const std::lock_guard lock(mutex_);
      if (count_ < idle_.size()) {
        idle_[count_++] = idle;
        return;
      }
    }
    ::close(idle.descriptor);
  }

 private:
  std::mutex mutex_;
  std::array<Idle, 8> idle_{};
  std::size_t count_ = 0;
};

IdleInstances& idle_instances() {
  static IdleInstances instances;  // never destroyed before exit: a plain array
  return instances;
}

}  // namespace

std::expected<DirectoryWatch, OsError> DirectoryWatch::create(
    const std::filesystem::path& directory, const std::filesystem::path& name) {
  const auto idle = idle_instances().take();
  int descriptor = idle.descriptor;
  if (descriptor >= 0) {
    ::inotify_rm_watch(descriptor, idle.watch);
  } else {
    descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0) return std::unexpected(OsError{errno});
  }
  // IN_ONLYDIR: the directory itself, never a file or a link planted there.
  const int watch =
      ::inotify_add_watch(descriptor, directory.c_str(), appear_mask | remove_mask | IN_ONLYDIR);
  if (watch < 0) {
    const int error = errno;
    ::close(descriptor);
    return std::unexpected(OsError{error});
  }
  return DirectoryWatch(descriptor, watch, name);
}

void DirectoryWatch::close() {
  if (handle_ < 0) return;
  idle_instances().give(
      {static_cast<int>(std::exchange(handle_, -1)), static_cast<int>(std::exchange(watch_, -1))});
}

namespace {

// Reads what is queued (one read: whatever comes later wakes the next
// poll), drops the events of other names and of an instance's earlier
// watch, and says what the rest mean. A removal wins over a change.
std::expected<WatchEvent, OsError> drain(int descriptor, int watch, const char* name) {
  WatchEvent seen = WatchEvent::Quiet;
  alignas(inotify_event) std::array<char, 16384> buffer;
  ssize_t got;
  do {
    got = ::read(descriptor, buffer.data(), buffer.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    if (errno == EAGAIN) return seen;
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
    if (event->wd != watch || event->len == 0 || std::strcmp(event->name, name) != 0) continue;
    if ((event->mask & remove_mask) != 0) {
      seen = WatchEvent::Removed;
    } else if (seen == WatchEvent::Quiet) {
      seen = WatchEvent::Changed;
    }
  }
  return seen;
}

}  // namespace

std::expected<WatchEvent, OsError> DirectoryWatch::wait(std::chrono::milliseconds limit) {
  const int descriptor = static_cast<int>(handle_);
  if (unread_) {
    unread_ = false;
    auto seen = drain(descriptor, static_cast<int>(watch_), name_.c_str());
    if (!seen || *seen != WatchEvent::Quiet) return seen;
  }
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
  // Something is queued: the caller looks at the file at once, and the
  // events are read at the next wait, off the path from a seal to a woken
  // reader's return. A removal among them is reported then.
  unread_ = true;
  return WatchEvent::Changed;
}

}  // namespace marblecove::platform
