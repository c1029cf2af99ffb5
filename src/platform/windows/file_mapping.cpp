#include "platform/file_mapping.hpp"

#include "platform/file_stream.hpp"
#include "platform/windows/win32.hpp"

namespace marblecove::platform {

namespace {

using windows::file_handle;
using windows::last_system_error;

}  // namespace

void unmap_view(std::byte* address, std::size_t) {
  if (address != nullptr) ::UnmapViewOfFile(address);
}

std::expected<void, OsError> reserve_file_space(NativeFile file, std::uint64_t size) {
  if (size == 0) return {};
  // The allocation first, so that a full volume fails before the end of
  // file moves. Wine 8 does not implement FileAllocationInfo (error 120):
  // there the end of file alone is set, and the space is not reserved.
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFileInformationByHandle(file_handle(file), FileAllocationInfo, &allocation,
                                    sizeof allocation) &&
      ::GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) {
    return std::unexpected(last_system_error());
  }
  return set_file_size(file, size);
}

std::expected<FileMapping, OsError> map_file(NativeFile file, std::size_t size, MapAccess access) {
  if (size == 0) return FileMapping();  // a section of an empty file cannot be made
  const bool writable = access == MapAccess::ReadWrite;
  // The section covers the whole file; the view keeps it alive, so its
  // handle is closed at once.
  HANDLE section = ::CreateFileMappingW(file_handle(file), nullptr,
                                        writable ? PAGE_READWRITE : PAGE_READONLY, 0, 0, nullptr);
  if (section == nullptr) return std::unexpected(last_system_error());
  void* address = ::MapViewOfFile(section, writable ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, size);
  const OsError error = last_system_error();
  ::CloseHandle(section);
  if (address == nullptr) return std::unexpected(error);
  return FileMapping(static_cast<std::byte*>(address), size);
}

std::expected<FileMapping, OsError> map_new_file(NativeFile file, std::size_t size) {
  if (auto reserved = reserve_file_space(file, size); !reserved) {
    return std::unexpected(reserved.error());
  }
  return map_file(file, size, MapAccess::ReadWrite);
}

std::expected<ExistingFile, OsError> open_existing_file(const std::filesystem::path& path,
                                                        MapAccess access) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, never its target; it
  // is refused below. Sharing read, write and delete lets other processes
  // keep using the file, and the daemon delete it, while it is open here.
  const DWORD rights = GENERIC_READ | (access == MapAccess::ReadWrite ? GENERIC_WRITE : 0);
  HANDLE file =
      ::CreateFileW(path.c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_system_error());
  const auto facts = file_facts(reinterpret_cast<NativeFile>(file));
  if (!facts || !facts->regular) {
    ::CloseHandle(file);
    return std::unexpected(facts ? OsError{ERROR_INVALID_PARAMETER} : facts.error());
  }
  return ExistingFile{reinterpret_cast<NativeFile>(file), facts->size};
}

}  // namespace marblecove::platform
