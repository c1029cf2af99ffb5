#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <utility>

#include "platform/new_file.hpp"
#include "platform/os_error.hpp"

namespace marblecove::platform {

// Files copied piece by piece through the caller's buffer, for input whose
// size nobody promised (a pipe, a file in /proc, a file that grows or
// shrinks while it is read). Reading changes nothing: no page is allocated
// for a hole of a sparse file.

// An open file that closes itself when destroyed.
class OpenFile {
 public:
  explicit OpenFile(NativeFile file) : file_(file) {}
  OpenFile(OpenFile&& other) noexcept : file_(std::exchange(other.file_, no_file)) {}
  OpenFile& operator=(OpenFile&&) = delete;
  ~OpenFile() {
    if (file_ != no_file) close_file(file_);
  }

  NativeFile native() const { return file_; }

 private:
  static constexpr NativeFile no_file = -1;
  NativeFile file_;
};

// Opens the file a user named, for reading, as any reader would: a link is
// followed, and a named pipe waits for its writer.
std::expected<OpenFile, OsError> open_named_input(const std::filesystem::path& path);

// Opens a file whose path the daemon recorded, for reading, never following
// a link at the path's last component (Linux: ELOOP; Windows: the link
// itself is opened, and file_facts says it is not a regular file) and never
// waiting (a named pipe there opens at once). Other processes may still
// write and delete the file. Not inherited by child processes.
std::expected<OpenFile, OsError> open_recorded_file(const std::filesystem::path& path);

// Standard input as an open file, its bytes unchanged; never to be closed.
NativeFile standard_input_file();

// What one look at an open file tells.
struct FileFacts {
  bool regular = false;    // a regular file (not a directory, pipe, device or link)
  std::uint64_t size = 0;  // its length in bytes when regular; what it says, not a promise
};
std::expected<FileFacts, OsError> file_facts(NativeFile file);

// Reads at most `buffer.size()` bytes at the file's position. 0 means the
// end of the input (Windows: a pipe whose writer closed it ends the same
// way). Retries after an interruption, unless a stop was requested
// (stop_signals.hpp): then the interruption is the error (Linux EINTR,
// Windows ERROR_OPERATION_ABORTED).
std::expected<std::size_t, OsError> read_some(NativeFile file, std::span<std::byte> buffer);

// Writes all of `bytes` at `offset`, whatever the file's position.
std::expected<void, OsError> write_at(NativeFile file, std::uint64_t offset,
                                      std::span<const std::byte> bytes);

// Makes the file exactly `size` bytes long, cutting or extending it.
std::expected<void, OsError> set_file_size(NativeFile file, std::uint64_t size);

}  // namespace marblecove::platform
