#include "platform/file_removal.hpp"

#include "platform/windows/win32.hpp"

namespace marblecove::platform {

namespace {

// FILE_DISPOSITION_INFO_EX and its class number, which the toolchain's
// headers hide at this _WIN32_WINNT.
constexpr auto file_disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD disposition_delete = 0x1;
constexpr DWORD disposition_posix_semantics = 0x2;
constexpr DWORD disposition_ignore_readonly = 0x10;
struct DispositionInfoEx {
  DWORD flags;
};

// Marks the file itself (a link, never its target) deleted with POSIX
// semantics, the read-only attribute ignored: the name goes at once, even
// while other handles keep the file open. Without backup semantics a
// directory cannot be opened, so one is never removed here.
bool delete_ignoring_read_only(const NativePath& path) {
  HANDLE file =
      ::CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DispositionInfoEx info{disposition_delete | disposition_posix_semantics |
                         disposition_ignore_readonly};
  const bool marked =
      ::SetFileInformationByHandle(file, file_disposition_info_ex, &info, sizeof info) != 0;
  ::CloseHandle(file);
  return marked;
}

}  // namespace

std::expected<void, OsError> remove_file(const NativePath& path) {
  if (::DeleteFileW(path.c_str()) != 0) return {};
  const DWORD error = ::GetLastError();
  // Refused for lack of access (a read-only file, say): try the disposition
  // route; if that fails too, DeleteFileW's failure is the one reported.
  if (error == ERROR_ACCESS_DENIED && delete_ignoring_read_only(path)) return {};
  return std::unexpected(OsError{static_cast<int>(error)});
}

}  // namespace marblecove::platform
