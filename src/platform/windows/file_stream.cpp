#include "platform/file_stream.hpp"

#include <algorithm>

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

std::expected<std::size_t, OsError> read_some(NativeFile file, std::span<std::byte> buffer) {
  DWORD got = 0;
  const auto wanted = static_cast<DWORD>(std::min(buffer.size(), largest_piece));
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
