#include "platform/temp_dir.hpp"

#include "platform/windows/preferred_calls.hpp"
#include "platform/windows/win32.hpp"

namespace marblecove::platform {

namespace {

using GetTempPathFunction = DWORD(WINAPI*)(DWORD, LPWSTR);

// GetTempPath2W (Windows 11, and Windows 10 from build 20348) gives system
// processes their own folder; elsewhere, wine 8 among them, GetTempPathW.
GetTempPathFunction get_temp_path() {
  static const GetTempPathFunction function = [] {
    HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    auto found = kernel32 == nullptr
                     ? GetTempPathFunction{}
                     : reinterpret_cast<GetTempPathFunction>(
                           reinterpret_cast<void*>(::GetProcAddress(kernel32, "GetTempPath2W")));
    return found != nullptr ? found : &::GetTempPathW;
  }();
  return function;
}

}  // namespace

bool temp_directory_uses_get_temp_path2() {
  return get_temp_path() != &::GetTempPathW;
}

std::expected<NativePath, OsError> temp_directory() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = get_temp_path()(MAX_PATH + 1, buffer);
  if (length == 0) return std::unexpected(OsError{static_cast<int>(::GetLastError())});
  // Success gives the length without the terminating null, at most 260 in this 261-character
  // buffer; anything larger is the size needed, and the buffer holds no path.
  if (length > MAX_PATH) return std::unexpected(OsError{ERROR_BUFFER_OVERFLOW});
  return NativePath(buffer, length);
}

std::expected<const NativePath*, OsError> current_temp_directory(NativePath& scratch) {
  // The answer follows the user's settings: asked anew every time.
  auto directory = temp_directory();
  if (!directory) return std::unexpected(directory.error());
  scratch = std::move(*directory);
  return &scratch;
}

NativePath join_path(NativePath directory, std::string_view file_name) {
  if (directory.empty() || (directory.back() != L'\\' && directory.back() != L'/')) {
    directory.push_back(L'\\');
  }
  directory.append(windows::widen(file_name));
  return directory;
}

std::string_view temp_directory_rule() {
  return "TMP, else TEMP, else the user's profile folder";
}

}  // namespace marblecove::platform
