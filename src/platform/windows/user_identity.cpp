/*
 * Reads the user SID out of a process token and turns SIDs into text. TokenUser::of_process stores
 * the token's TOKEN_USER record in the object's own buffer, and sid() returns a pointer found in
 * that record, so the SID must not be used after its TokenUser is gone. own_user_sid keeps its
 * TokenUser in a function-local static, so that pointer can be held without an owner.
 */
#include "platform/windows/user_identity.hpp"

#include <sddl.h>

#include <memory>

namespace marblecove::platform::windows {

namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const noexcept { ::CloseHandle(handle); }
};

}  // namespace

std::expected<TokenUser, OsError> TokenUser::of_process(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) {
    return std::unexpected(OsError{static_cast<int>(::GetLastError())});
  }
  const std::unique_ptr<void, HandleCloser> owned(token);
  TokenUser user;
  DWORD size = 0;
  ::GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);
  user.buffer_.resize(size);
  // The call above only asks for the size. If it gave none, this one is skipped and the error
  // reported is still the first call's.
  if (size == 0 || !::GetTokenInformation(token, ::TokenUser, user.buffer_.data(), size, &size)) {
    return std::unexpected(OsError{static_cast<int>(::GetLastError())});
  }
  return user;
}

PSID TokenUser::sid() const {
  return reinterpret_cast<const TOKEN_USER*>(buffer_.data())->User.Sid;
}

PSID own_user_sid() {
  static const std::expected<TokenUser, OsError> own = TokenUser::of_process(::GetCurrentProcess());
  return own ? own->sid() : nullptr;
}

std::string describe_sid(PSID sid) {
  std::string text = "an unknown SID";
  LPWSTR string_sid = nullptr;
  if (::ConvertSidToStringSidW(sid, &string_sid)) {
    text = narrow(string_sid);
    ::LocalFree(string_sid);
  }
  wchar_t name[256];
  wchar_t domain[256];
  DWORD name_size = 256;
  DWORD domain_size = 256;
  SID_NAME_USE use;
  // A failed lookup, which includes a name too long for these buffers, falls back to the SID text.
  if (::LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
    return narrow(domain) + "\\" + narrow(name) + " (" + text + ")";
  }
  return text;
}

}  // namespace marblecove::platform::windows
