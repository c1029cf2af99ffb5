#include "platform/new_file.hpp"

#include "platform/windows/win32.hpp"

namespace marblecove::platform {

std::expected<NativeFile, OsError> create_new_file(const std::filesystem::path& path) {
  // CREATE_NEW fails on any existing entry, a link included. The file takes
  // the permissions its folder passes on; a user's temporary folder is that
  // user's alone. The handle is not inherited (no security attributes).
  const HANDLE file =
      ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return std::unexpected(OsError{static_cast<int>(::GetLastError())});
  return reinterpret_cast<NativeFile>(file);
}

void close_file(NativeFile file) {
  ::CloseHandle(reinterpret_cast<HANDLE>(file));
}

}  // namespace marblecove::platform
