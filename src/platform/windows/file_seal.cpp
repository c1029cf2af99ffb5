/*
 * Seals a file by setting its read-only attribute through an open handle, and reads that attribute
 * back together with the size. Views already mapped keep their access, so protect_read_only
 * changes their pages separately.
 */
#include "platform/file_seal.hpp"

#include "platform/windows/win32.hpp"

namespace marblecove::platform {

namespace {

using windows::file_handle;
using windows::last_system_error;

}  // namespace

std::expected<void, OsError> seal_file(NativeFile file) {
  // Only the attributes change: zero times mean "leave as they are".
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(file_handle(file), FileBasicInfo, &basic, sizeof basic)) {
    return std::unexpected(last_system_error());
  }
  // The call below replaces the whole set, so the attributes already there are kept: 0x20 becomes
  // 0x21.
  const DWORD attributes = basic.FileAttributes | FILE_ATTRIBUTE_READONLY;
  // Drops the times just read, which would otherwise be written back over newer ones.
  basic = FILE_BASIC_INFO{};
  basic.FileAttributes = attributes;
  if (!::SetFileInformationByHandle(file_handle(file), FileBasicInfo, &basic, sizeof basic)) {
    return std::unexpected(last_system_error());
  }
  return {};
}

std::expected<SealState, OsError> seal_state(NativeFile file) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(file_handle(file), &information)) {
    return std::unexpected(last_system_error());
  }
  return SealState{(information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0,
                   (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow};
}

std::expected<void, OsError> protect_read_only(std::byte* address, std::size_t size) {
  if (address == nullptr || size == 0) return {};
  DWORD previous = 0;
  // VirtualProtect fails without a place for the old protection, so previous is passed though
  // never read.
  if (!::VirtualProtect(address, size, PAGE_READONLY, &previous)) {
    return std::unexpected(last_system_error());
  }
  return {};
}

// Windows refuses to truncate a file while a section of it is mapped.
bool mapping_blocks_shrinking() {
  return true;
}

bool is_not_found(OsError error) {
  return error.code == ERROR_FILE_NOT_FOUND || error.code == ERROR_PATH_NOT_FOUND;
}

}  // namespace marblecove::platform
