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

// A sealed file bears the read-only attribute, which DeleteFileW refuses,
// and wine 8 fails every FileDispositionInfoEx: so the attribute is taken
// off through a handle opened for deletion, and the file deleted through
// that handle with the classic disposition, which wine and every Windows
// have. Through one handle, never the path again: a file put at the name in
// between is not touched. Put back when the deletion fails, so that a file
// still there keeps its seal.
bool delete_clearing_read_only(const NativePath& path) {
  HANDLE file = ::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILE_BASIC_INFO basic{};
  bool deleted = false;
  if (::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    const DWORD sealed = basic.FileAttributes;
    FILE_BASIC_INFO cleared{};
    // FILE_ATTRIBUTE_NORMAL stands for "no attributes": zero would mean
    // "leave them as they are".
    cleared.FileAttributes = (sealed & ~FILE_ATTRIBUTE_READONLY) != 0
                                 ? sealed & ~FILE_ATTRIBUTE_READONLY
                                 : FILE_ATTRIBUTE_NORMAL;
    if (::SetFileInformationByHandle(file, FileBasicInfo, &cleared, sizeof cleared)) {
      FILE_DISPOSITION_INFO disposition{TRUE};
      deleted = ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                             sizeof disposition) != 0;
      if (!deleted) {
        FILE_BASIC_INFO restored{};
        restored.FileAttributes = sealed;
        (void)::SetFileInformationByHandle(file, FileBasicInfo, &restored, sizeof restored);
      }
    }
  }
  ::CloseHandle(file);
  return deleted;
}

}  // namespace

std::expected<void, OsError> remove_file(const NativePath& path) {
  if (::DeleteFileW(path.c_str()) != 0) return {};
  const DWORD error = ::GetLastError();
  // Refused for lack of access (a read-only file, a sealed one among them):
  // the POSIX disposition first (the name goes at once, even while the file
  // is mapped), then the classic one after clearing the attribute; if both
  // fail, DeleteFileW's failure is the one reported.
  if (error == ERROR_ACCESS_DENIED &&
      (delete_ignoring_read_only(path) || delete_clearing_read_only(path))) {
    return {};
  }
  return std::unexpected(OsError{static_cast<int>(error)});
}

}  // namespace marblecove::platform
