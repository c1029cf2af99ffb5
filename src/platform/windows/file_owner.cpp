#include "platform/file_owner.hpp"

#include "platform/windows/user_identity.hpp"
#include "platform/windows/win32.hpp"
// clang-format off
#include <aclapi.h>  // after the Windows headers of win32.hpp
// clang-format on

namespace marblecove::platform {

namespace {

std::expected<FileOwner, OsError> owner_of_handle(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD result = ::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                         nullptr, nullptr, nullptr, &descriptor);
  if (result != ERROR_SUCCESS) return std::unexpected(OsError{static_cast<int>(result)});
  FileOwner answer;
  const PSID own = windows::own_user_sid();
  if (own == nullptr) {
    ::LocalFree(descriptor);
    return std::unexpected(OsError{static_cast<int>(ERROR_NO_TOKEN)});
  }
  if (owner != nullptr && ::EqualSid(owner, own)) {
    answer.own_user = true;
  } else {
    answer.user = owner != nullptr ? windows::describe_sid(owner) : "no owner";
  }
  ::LocalFree(descriptor);
  return answer;
}

}  // namespace

std::expected<FileOwner, OsError> file_owner(NativeFile file) {
  return owner_of_handle(reinterpret_cast<HANDLE>(file));
}

std::expected<FileOwner, OsError> owner_at_path(const std::filesystem::path& path) {
  // READ_CONTROL reads the security descriptor only; the reparse-point flag
  // opens a link itself, the backup flag lets a directory be opened too.
  HANDLE file = ::CreateFileW(
      path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return std::unexpected(OsError{static_cast<int>(::GetLastError())});
  }
  auto owner = owner_of_handle(file);
  ::CloseHandle(file);
  return owner;
}

}  // namespace marblecove::platform
