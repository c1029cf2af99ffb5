// The owner of a directory watch, the same on every system; making,
// waiting on and closing one are in each system's folder.
#include "platform/dir_watch.hpp"

#include <utility>

namespace marblecove::platform {

DirectoryWatch::DirectoryWatch(DirectoryWatch&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      watch_(std::exchange(other.watch_, -1)),
      unread_(std::exchange(other.unread_, false)),
      name_(std::move(other.name_)) {}

DirectoryWatch& DirectoryWatch::operator=(DirectoryWatch&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
    watch_ = std::exchange(other.watch_, -1);
    unread_ = std::exchange(other.unread_, false);
    name_ = std::move(other.name_);
  }
  return *this;
}

DirectoryWatch::~DirectoryWatch() {
  close();
}

}  // namespace marblecove::platform
