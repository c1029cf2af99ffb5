/*
 * Identifies an open file by its volume's serial number and its 64-bit index there, joined from
 * two halves: high 1 and low 2 give 0x100000002.
 */
#include "platform/file_identity.hpp"

#include "platform/windows/win32.hpp"

namespace marblecove::platform {

std::expected<FileIdentity, OsError> file_identity(NativeFile file) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(windows::file_handle(file), &information)) {
    return std::unexpected(windows::last_system_error());
  }
  return FileIdentity{
      information.dwVolumeSerialNumber,
      (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

}  // namespace marblecove::platform
