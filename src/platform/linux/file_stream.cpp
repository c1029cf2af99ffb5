/*
 * Opens files for reading and moves bytes through native descriptors, turning each failed system
 * call into an OsError. Both open functions share open_reading and differ only in their flags.
 * Reads may come back short and leave the looping to the caller, while write_at loops until the
 * whole span is written or an error stops it.
 */
#include "platform/file_stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/stop_signals.hpp"

namespace marblecove::platform {

namespace {

std::expected<OpenFile, OsError> open_reading(const std::filesystem::path& path, int flags) {
  int descriptor;
  do {
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | flags);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return std::unexpected(OsError{errno});
  return OpenFile(descriptor);
}

// One call moves at most this much: Linux moves at most 0x7ffff000 bytes a
// call in any case.
constexpr std::size_t largest_piece = std::size_t{1} << 30;

}  // namespace

std::expected<OpenFile, OsError> open_named_input(const std::filesystem::path& path) {
  // Unlike open_recorded_file, this follows a link and waits on a named pipe until a writer opens
  // it.
  return open_reading(path, 0);
}

std::expected<OpenFile, OsError> open_recorded_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open of a named pipe from waiting for a writer;
  // on a regular file it changes nothing.
  return open_reading(path, O_NOFOLLOW | O_NONBLOCK);
}

NativeFile standard_input_file() {
  return STDIN_FILENO;
}

std::expected<FileFacts, OsError> file_facts(NativeFile file) {
  struct stat status {};
  if (::fstat(static_cast<int>(file), &status) != 0) return std::unexpected(OsError{errno});
  // For a pipe or a device st_size is no usable length, so the facts stay at their defaults.
  if (!S_ISREG(status.st_mode)) return FileFacts{};
  return FileFacts{true, static_cast<std::uint64_t>(status.st_size)};
}

std::expected<std::size_t, OsError> read_some(NativeFile file, std::span<std::byte> buffer) {
  const std::size_t wanted = std::min(buffer.size(), largest_piece);
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(file), buffer.data(), wanted);
    // Zero means end of file, or an empty buffer.
    if (got >= 0) return static_cast<std::size_t>(got);
    // An interrupted read is tried again only while no stop signal is recorded; otherwise a read
    // blocked on a silent pipe would keep the process from stopping.
    if (errno != EINTR || stop_signal() != 0) return std::unexpected(OsError{errno});
  }
}

std::expected<void, OsError> write_at(NativeFile file, std::uint64_t offset,
                                      std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    // Checked on every round because offset grows; past the limit the cast to off_t would not keep
    // its value.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
      return std::unexpected(OsError{EFBIG});
    }
    // A 3 GiB span at offset 0 takes at least three calls, at 0, 1 GiB and 2 GiB.
    const ssize_t written =
        ::pwrite(static_cast<int>(file), bytes.data(), std::min(bytes.size(), largest_piece),
                 static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(OsError{errno});
    }
    // Without this, a write that makes no progress would loop forever.
    if (written == 0) return std::unexpected(OsError{ENOSPC});
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  return {};
}

std::expected<void, OsError> set_file_size(NativeFile file, std::uint64_t size) {
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return std::unexpected(OsError{EFBIG});
  }
  int result;
  do {
    result = ::ftruncate(static_cast<int>(file), static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  if (result != 0) return std::unexpected(OsError{errno});
  return {};
}

}  // namespace marblecove::platform
