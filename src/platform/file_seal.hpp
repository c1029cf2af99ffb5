#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>

#include "platform/new_file.hpp"
#include "platform/os_error.hpp"

namespace marblecove::platform {

// The seal of a shared file: its writer's mark that the content is complete
// and final, kept on the file itself so that any process reads it from the
// file it opened, with no second look at the path. The mark is the file's
// read-only state: no write permission on Linux (mode 0400), the read-only
// attribute on Windows. It is a promise between the programs of one user,
// not a protection against them: the owner may make the file writable again.

// Marks the open `file` read-only through the file itself (Linux: fchmod to
// 0400; Windows: FILE_ATTRIBUTE_READONLY added through the handle, which
// needs FILE_WRITE_ATTRIBUTES, as GENERIC_WRITE gives). Idempotent.
std::expected<void, OsError> seal_file(NativeFile file);

// What one look at an open file says about its seal.
struct SealState {
  bool sealed = false;     // Linux: no write permission for anyone; Windows: read-only
  std::uint64_t size = 0;  // the file's length at that look
};
std::expected<SealState, OsError> seal_state(NativeFile file);

// Makes `size` bytes of a mapping at `address` read-only in this process, so
// that a later write through it faults (Linux: mprotect; Windows:
// VirtualProtect). Nothing for a null address.
std::expected<void, OsError> protect_read_only(std::byte* address, std::size_t size);

// Whether a reader's mapping of a file keeps its writer from cutting the
// file shorter: Windows refuses to shrink a file while a view of it is
// mapped (ERROR_USER_MAPPED_FILE), Linux does not. A reader waiting for a
// seal maps the file early only where this is false.
bool mapping_blocks_shrinking();

// Whether `error` says that a path names nothing (ENOENT; Windows: the file
// or the path not found).
bool is_not_found(OsError error);

}  // namespace marblecove::platform
