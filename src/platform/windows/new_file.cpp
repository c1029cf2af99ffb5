#include "platform/new_file.hpp"

#include <memory>
#include <vector>

#include "platform/windows/win32.hpp"

namespace marblecove::platform {

namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const noexcept { ::CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

OsError last_error() {
  return OsError::system(static_cast<int>(::GetLastError()));
}

// A security descriptor that makes the current user the owner and gives
// that user alone full access: the DACL holds one entry and is protected, so
// nothing is inherited from the folder (whose entries may let other users
// in, as C:\Windows\Temp's do). Keeps the buffers it points into.
class OwnerOnlySecurity {
 public:
  static std::expected<std::unique_ptr<OwnerOnlySecurity>, OsError> make() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
      return std::unexpected(last_error());
    }
    const OwnedHandle owned_token(token);
    std::unique_ptr<OwnerOnlySecurity> security(new OwnerOnlySecurity());
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    security->user_.resize(size);
    if (!::GetTokenInformation(token, TokenUser, security->user_.data(), size, &size)) {
      return std::unexpected(last_error());
    }
    PSID user = reinterpret_cast<TOKEN_USER*>(security->user_.data())->User.Sid;

    security->acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(user));
    auto* acl = reinterpret_cast<ACL*>(security->acl_.data());
    SECURITY_DESCRIPTOR* descriptor = &security->descriptor_;
    if (!::InitializeAcl(acl, static_cast<DWORD>(security->acl_.size()), ACL_REVISION) ||
        !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user) ||
        !::InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorOwner(descriptor, user, FALSE) ||
        !::SetSecurityDescriptorDacl(descriptor, TRUE, acl, FALSE) ||
        !::SetSecurityDescriptorControl(descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      return std::unexpected(last_error());
    }
    return security;
  }

  // Not inheritable: a child process never gets the handle.
  SECURITY_ATTRIBUTES* attributes() {
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
    return &attributes_;
  }

 private:
  OwnerOnlySecurity() = default;

  std::vector<std::byte> user_;  // TOKEN_USER, the SID within it
  std::vector<std::byte> acl_;   // ACL buffers must be DWORD-aligned: operator new aligns more
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace

std::expected<NativeFile, OsError> create_new_file(const std::filesystem::path& path) {
  auto security = OwnerOnlySecurity::make();
  if (!security) return std::unexpected(security.error());
  // CREATE_NEW fails on any existing entry, a link included. Other processes
  // may read, write and delete the file while it is open (the daemon's
  // Delete included); a temporary file stays in the cache rather than being
  // written out eagerly.
  constexpr DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const HANDLE file =
      ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, sharing, (*security)->attributes(),
                    CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  return reinterpret_cast<NativeFile>(file);
}

void close_file(NativeFile file) {
  ::CloseHandle(reinterpret_cast<HANDLE>(file));
}

}  // namespace marblecove::platform
