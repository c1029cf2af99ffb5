#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>

#include "platform/huge_pages.hpp"
#include "platform/new_file.hpp"
#include "platform/os_error.hpp"

namespace marblecove::platform {

enum class MapAccess { ReadOnly, ReadWrite };

// The whole of a file mapped into memory and shared with every process that
// maps the same file: a write through one mapping is seen through all of
// them, and reaches the file. Unmaps when destroyed; the file and its name
// are not affected. An empty file gives an empty mapping (no address).
class FileMapping {
 public:
  FileMapping() = default;
  FileMapping(FileMapping&& other) noexcept;
  FileMapping& operator=(FileMapping&& other) noexcept;
  ~FileMapping();

  std::byte* data() const { return address_; }
  std::size_t size() const { return size_; }

  // Gives up the mapping without unmapping it; the caller passes the two
  // values to unmap_view() later.
  std::byte* release();

 private:
  friend std::expected<FileMapping, OsError> map_file(NativeFile, std::size_t, MapAccess);
  friend std::expected<FileMapping, OsError> map_new_file(NativeFile, std::size_t);
  FileMapping(std::byte* address, std::size_t size) : address_(address), size_(size) {}

  std::byte* address_ = nullptr;
  std::size_t size_ = 0;
};

// Unmaps what FileMapping::release() handed over; nothing for a null address.
void unmap_view(std::byte* address, std::size_t size);

// Makes the file `size` bytes long and reserves that much space for it on
// its file system, so that a full file system is this call's error and never
// a fault at a later write through a mapping (Linux: posix_fallocate, which
// fails with ENOSPC; Windows: end of file and allocation size set on the
// handle). The file must be open for writing.
std::expected<void, OsError> reserve_file_space(NativeFile file, std::uint64_t size);

// The writer's mapping: makes the new, empty `file` (open for reading and
// writing) `size` bytes long with its space reserved, as reserve_file_space
// does, and maps it for reading and writing. A size that cannot fit in what
// the file system has free fails at once (ENOSPC), before any page is
// allocated. Where the file system keeps its files in memory (tmpfs,
// hugetlbfs) every page is put in place and writable, so that filling it
// takes no fault per page; on a disk nothing is populated, since that would
// dirty the whole file for writeback. A region of huge_page_size or more
// asks for 2 MiB pages first (advise_huge_pages), so that a tmpfs mounted
// with huge=advise allocates them. The file may be closed afterwards. A size
// of 0 maps nothing and succeeds.
//
// Linux: fstatfs for the file system's kind and free blocks; in memory,
// ftruncate, mmap, madvise(MADV_HUGEPAGE), MADV_POPULATE_WRITE (Linux 5.14;
// before it, MAP_POPULATE), then posix_fallocate, which reports the space
// another writer took since the check (populating never raises SIGBUS: it
// fails quietly where a page cannot be had); on a disk, posix_fallocate,
// then mmap. Windows: reserve_file_space, then map_file.
std::expected<FileMapping, OsError> map_new_file(NativeFile file, std::size_t size);

// Maps the first `size` bytes of `file` (its whole length, as the caller
// knows it) with `access`, which the file's own opening must allow, asking
// for 2 MiB pages on a region of huge_page_size or more. The pages of a file
// without holes are brought in at once, so that the first touch of each
// costs no fault; a file with holes is mapped as it is, since bringing in a
// hole allocates it (on a tmpfs, a whole page for each): mapping never
// allocates. The file may be closed afterwards: the mapping keeps it alive.
// A size of 0 maps nothing and succeeds.
std::expected<FileMapping, OsError> map_file(NativeFile file, std::size_t size, MapAccess access);

// An existing regular file, opened for mapping, and its length in bytes.
struct ExistingFile {
  NativeFile file;
  std::uint64_t size;
};

// Opens the regular file at `path` for reading, or for reading and writing,
// never following a link at the path's last component (Linux: ELOOP;
// Windows: the link itself is opened and refused). Anything but a regular
// file (a link, a directory, a pipe, a device) is refused without reading
// or writing it: EINVAL on Linux, ERROR_INVALID_PARAMETER on Windows. Other
// processes may still read, write and delete the file while it is open. Not
// inherited by child processes. Close the file with close_file.
std::expected<ExistingFile, OsError> open_existing_file(const std::filesystem::path& path,
                                                        MapAccess access);

}  // namespace marblecove::platform
