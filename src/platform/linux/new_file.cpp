#include "platform/new_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace marblecove::platform {

std::expected<NativeFile, OsError> create_new_file(const std::filesystem::path& path) {
  // O_EXCL fails on any existing entry, a dangling link included; O_NOFOLLOW
  // keeps that true should the two ever be separated.
  constexpr int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int descriptor;
  do {
    descriptor = ::open(path.c_str(), flags, 0600);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return std::unexpected(OsError{errno});
  return descriptor;
}

void close_file(NativeFile file) {
  ::close(static_cast<int>(file));
}

}  // namespace marblecove::platform
