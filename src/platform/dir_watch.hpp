#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/os_error.hpp"

namespace marblecove::platform {

// What a wait on a DirectoryWatch saw.
enum class WatchEvent {
  Quiet,    // nothing about the file in the time given
  Changed,  // the file may have been created, renamed into place or had its
            // mode or attributes changed: look again
  Removed,  // the file's name went from the directory
};

// A watch on one name in one directory, for a reader waiting for a file to
// appear and be sealed. Made before the reader first looks at the file, so
// that a change between that look and the first wait is not lost.
//
// Linux: inotify on the directory (IN_CREATE, IN_MOVED_TO, IN_ATTRIB,
// IN_DELETE, IN_MOVED_FROM), its events filtered by the file's name: a wait
// returns when the file changes, never on a timer (a wait may also return
// Changed once for another name's event, read only at the next wait). Windows: a change
// notification on the directory (file names and attributes), which does not
// name the file: every change there is Changed, and no wait is longer than
// a bounded slice, a poll kept as the floor where notifications go missing.
// Move-only; one thread at a time.
class DirectoryWatch {
 public:
  // Watches `name` in `directory`.
  static std::expected<DirectoryWatch, OsError> create(const std::filesystem::path& directory,
                                                       const std::filesystem::path& name);

  DirectoryWatch(DirectoryWatch&& other) noexcept;
  DirectoryWatch& operator=(DirectoryWatch&& other) noexcept;
  ~DirectoryWatch();

  // Waits at most `limit` for a change to the file; Quiet when none came.
  std::expected<WatchEvent, OsError> wait(std::chrono::milliseconds limit);

 private:
  DirectoryWatch(std::intptr_t handle, std::intptr_t watch, std::filesystem::path name)
      : handle_(handle), watch_(watch), name_(std::move(name)) {}
  void close();

  std::intptr_t handle_ = -1;
  std::intptr_t watch_ = -1;  // Linux: the watch descriptor within handle_
  bool unread_ = false;       // Linux: events queued that the last wait did not read
  std::filesystem::path name_;
};

}  // namespace marblecove::platform
