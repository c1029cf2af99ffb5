#include "platform/dir_watch.hpp"

#include <algorithm>
#include <utility>

#include "platform/windows/win32.hpp"

namespace marblecove::platform {

namespace {

using windows::last_system_error;

// The longest wait on the notification: a change that wine (or a network
// volume) does not report is seen within this slice, so that the
// notification makes the wait quick and the slice keeps it bounded.
constexpr std::chrono::milliseconds longest_slice{50};

HANDLE notification(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

std::expected<DirectoryWatch, OsError> DirectoryWatch::create(
    const std::filesystem::path& directory, const std::filesystem::path& name) {
  HANDLE handle = ::FindFirstChangeNotificationW(
      directory.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_ATTRIBUTES);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_system_error());
  return DirectoryWatch(reinterpret_cast<std::intptr_t>(handle), -1, name);
}

void DirectoryWatch::close() {
  if (handle_ != -1) ::FindCloseChangeNotification(notification(std::exchange(handle_, -1)));
}

std::expected<WatchEvent, OsError> DirectoryWatch::wait(std::chrono::milliseconds limit) {
  const auto slice = std::clamp(limit, std::chrono::milliseconds{0}, longest_slice);
  const DWORD result =
      ::WaitForSingleObject(notification(handle_), static_cast<DWORD>(slice.count()));
  if (result == WAIT_FAILED) return std::unexpected(last_system_error());
  if (result != WAIT_OBJECT_0) {
    // The slice ran out: Quiet only when the caller's whole limit did.
    return slice < limit ? WatchEvent::Changed : WatchEvent::Quiet;
  }
  if (!::FindNextChangeNotification(notification(handle_))) {
    return std::unexpected(last_system_error());
  }
  return WatchEvent::Changed;
}

}  // namespace marblecove::platform
