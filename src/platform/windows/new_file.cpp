#include "platform/new_file.hpp"

#include "platform/windows/win32.hpp"

namespace marblecove::platform {

std::expected<NativeFile, OsError> create_new_file(const std::filesystem::path& path) {
  // CREATE_NEW fails on any existing entry, a link included. The file takes
  // the permissions its folder passes on; a user's temporary folder is that
  // user's alone. The handle is not inherited (no security attributes).
  // Other processes may read, write and delete the file while it is open
  // (the daemon's Delete included); a temporary file stays in the cache
  // rather than being written out eagerly.
  constexpr DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const HANDLE file =
      ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, sharing, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return std::unexpected(OsError{static_cast<int>(::GetLastError())});
  return reinterpret_cast<NativeFile>(file);
}

void close_file(NativeFile file) {
  ::CloseHandle(reinterpret_cast<HANDLE>(file));
}

}  // namespace marblecove::platform
