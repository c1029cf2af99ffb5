#include "platform/file_stream.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/stop_signals.hpp"
#include "platform/windows/win32.hpp"

namespace marblecove::platform {

namespace {

using windows::file_handle;
using windows::last_system_error;

// Read, write and delete sharing: the daemon may delete the file, and a
// producer keep writing it, while it is read here.
std::expected<OpenFile, OsError> open_reading(const std::filesystem::path& path, DWORD flags) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_system_error());
  return OpenFile(reinterpret_cast<NativeFile>(file));
}

// ReadFile and WriteFile take a DWORD count.
constexpr std::size_t largest_piece = std::size_t{1} << 30;

}  // namespace

std::expected<OpenFile, OsError> open_named_input(const std::filesystem::path& path) {
  return open_reading(path, FILE_ATTRIBUTE_NORMAL);
}

std::expected<OpenFile, OsError> open_recorded_file(const std::filesystem::path& path) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, never its target;
  // file_facts then calls it what it is, not a regular file.
  return open_reading(path, FILE_FLAG_OPEN_REPARSE_POINT);
}

NativeFile standard_input_file() {
  return reinterpret_cast<NativeFile>(::GetStdHandle(STD_INPUT_HANDLE));
}

std::expected<FileFacts, OsError> file_facts(NativeFile file) {
  ::SetLastError(NO_ERROR);
  const DWORD type = ::GetFileType(file_handle(file));
  // FILE_TYPE_UNKNOWN with an error: no usable handle (standard input
  // closed), which fails here, before anything else is done with it.
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) {
    return std::unexpected(last_system_error());
  }
  if (type != FILE_TYPE_DISK) return FileFacts{};
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(file_handle(file), &information)) {
    // wine 8 gives standard input redirected from a Linux file (`< FILE`) a
    // handle that reads but cannot be described (error 6, and a wrong
    // size): it is read as a stream of unknown length, to its end.
    if (::GetLastError() == ERROR_INVALID_HANDLE) return FileFacts{};
    return std::unexpected(last_system_error());
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file_handle(file), &size)) return std::unexpected(last_system_error());
  constexpr DWORD not_regular = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
  if ((information.dwFileAttributes & not_regular) != 0) return FileFacts{};
  return FileFacts{true, static_cast<std::uint64_t>(size.QuadPart)};
}

namespace {

// One read of a pipe or a console on a thread of its own, into a buffer of
// its own: a stop may abandon it, and it then finishes, or waits, alone.
struct PendingRead {
  HANDLE file = nullptr;
  std::vector<std::byte> bytes;
  DWORD got = 0;
  DWORD error = ERROR_SUCCESS;
  HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~PendingRead() {
    if (done != nullptr) ::CloseHandle(done);
  }
};

DWORD WINAPI run_read(void* parameter) {
  const std::unique_ptr<std::shared_ptr<PendingRead>> owner(
      static_cast<std::shared_ptr<PendingRead>*>(parameter));
  PendingRead& read = **owner;
  if (!::ReadFile(read.file, read.bytes.data(), static_cast<DWORD>(read.bytes.size()), &read.got,
                  nullptr)) {
    read.error = ::GetLastError();
  }
  ::SetEvent(read.done);
  return 0;
}

// A read that a stop can cut short. A blocking ReadFile of a pipe or a
// console cannot be interrupted everywhere (wine 8 implements neither
// CancelSynchronousIo nor PeekNamedPipe for a Linux pipe), so the read runs
// on a thread of its own while this one waits for it or for a stop. Nothing
// when the thread cannot be had: the caller reads in place.
std::optional<std::expected<std::size_t, OsError>> read_until_stopped(HANDLE file,
                                                                      std::span<std::byte> buffer) {
  auto pending = std::make_shared<PendingRead>();
  if (pending->done == nullptr) return std::nullopt;
  pending->file = file;
  pending->bytes.resize(buffer.size());
  auto* handed = new std::shared_ptr<PendingRead>(pending);
  HANDLE thread = ::CreateThread(nullptr, 0, run_read, handed, 0, nullptr);
  if (thread == nullptr) {
    delete handed;
    return std::nullopt;
  }
  ::CloseHandle(thread);
  while (::WaitForSingleObject(pending->done, 50) == WAIT_TIMEOUT) {
    if (stop_signal() != 0) return std::unexpected(OsError::system(ERROR_OPERATION_ABORTED));
  }
  if (pending->error != ERROR_SUCCESS) {
    if (pending->error == ERROR_BROKEN_PIPE || pending->error == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(OsError::system(static_cast<int>(pending->error)));
  }
  std::memcpy(buffer.data(), pending->bytes.data(), pending->got);
  return pending->got;
}

}  // namespace

std::expected<std::size_t, OsError> read_some(NativeFile file, std::span<std::byte> buffer) {
  DWORD got = 0;
  const auto wanted = static_cast<DWORD>(std::min(buffer.size(), largest_piece));
  if (catching_stop_signals()) {
    const DWORD type = ::GetFileType(file_handle(file));
    if (type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR) {
      if (auto read = read_until_stopped(file_handle(file), buffer.first(wanted))) return *read;
    }
  }
  if (!::ReadFile(file_handle(file), buffer.data(), wanted, &got, nullptr)) {
    // A pipe whose writing end is closed is the end of its input.
    if (::GetLastError() == ERROR_BROKEN_PIPE || ::GetLastError() == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(last_system_error());
  }
  return got;
}

std::expected<void, OsError> write_at(NativeFile file, std::uint64_t offset,
                                      std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    // An OVERLAPPED offset on a handle opened for synchronous use positions
    // this one write.
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    const auto piece = static_cast<DWORD>(std::min(bytes.size(), largest_piece));
    if (!::WriteFile(file_handle(file), bytes.data(), piece, &written, &position)) {
      return std::unexpected(last_system_error());
    }
    if (written == 0) return std::unexpected(OsError{ERROR_DISK_FULL});
    bytes = bytes.subspan(written);
    offset += written;
  }
  return {};
}

std::expected<void, OsError> set_file_size(NativeFile file, std::uint64_t size) {
  // Moves the file's position too; every write here says where it goes.
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFilePointerEx(file_handle(file), end, nullptr, FILE_BEGIN) ||
      !::SetEndOfFile(file_handle(file))) {
    return std::unexpected(last_system_error());
  }
  return {};
}

}  // namespace marblecove::platform
