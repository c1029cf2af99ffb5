/*
 * Keeps the seal in the file's permission bits: seal_file leaves only the owner's read bit, and
 * seal_state calls a file sealed once no write bit remains.
 */
#include "platform/file_seal.hpp"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>

namespace marblecove::platform {

// Descriptors already open for writing keep that access, since the mode is checked at open.
std::expected<void, OsError> seal_file(NativeFile file) {
  // Through the descriptor, never the path: the name may have been replaced.
  if (::fchmod(static_cast<int>(file), S_IRUSR) != 0) return std::unexpected(OsError{errno});
  return {};
}

std::expected<SealState, OsError> seal_state(NativeFile file) {
  struct stat status {};
  if (::fstat(static_cast<int>(file), &status) != 0) return std::unexpected(OsError{errno});
  // Mode 0400 reads as sealed; 0600 does not.
  return SealState{(status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0,
                   static_cast<std::uint64_t>(status.st_size)};
}

std::expected<void, OsError> protect_read_only(std::byte* address, std::size_t size) {
  if (address == nullptr || size == 0) return {};
  if (::mprotect(address, size, PROT_READ) != 0) return std::unexpected(OsError{errno});
  return {};
}

bool mapping_blocks_shrinking() {
  return false;
}

bool is_not_found(OsError error) {
  return error.code == ENOENT;
}

}  // namespace marblecove::platform
