#include "platform/file_mapping.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/file_stream.hpp"

namespace marblecove::platform {

void unmap_view(std::byte* address, std::size_t size) {
  if (address != nullptr) ::munmap(address, size);
}

std::expected<void, OsError> reserve_file_space(NativeFile file, std::uint64_t size) {
  if (size == 0) return {};
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return std::unexpected(OsError{EFBIG});
  }
  // posix_fallocate returns its error instead of setting errno. It allocates
  // every block (tmpfs pages included), so a later write through a mapping
  // cannot meet a full file system.
  int error;
  do {
    error = ::posix_fallocate(static_cast<int>(file), 0, static_cast<off_t>(size));
  } while (error == EINTR);
  if (error != 0) return std::unexpected(OsError{error});
  return {};
}

namespace {

// What a new mapping has brought in before it is handed over.
enum class Populate { Nothing, ForReading, ForWriting };

// Maps `size` bytes of `file` shared, asks for huge pages, then brings the
// pages in as `populate` says. The advice must come before the pages: a page
// brought in small stays small. MADV_POPULATE_READ and _WRITE (Linux 5.14)
// do it after the mmap; an older kernel refuses them with EINVAL, and the
// file is mapped again with MAP_POPULATE, which populates for reading only,
// and before the advice. A populate that fails otherwise (a full file
// system, no memory) fails quietly, as MAP_POPULATE does: the page is then
// faulted in at its first touch, or the caller's reservation reports it.
std::expected<std::byte*, OsError> map_shared(int file, std::size_t size, int protection,
                                              Populate populate) {
  int flags = MAP_SHARED;
  for (;;) {
    void* address = ::mmap(nullptr, size, protection, flags, file, 0);
    if (address == MAP_FAILED) return std::unexpected(OsError{errno});
    auto* bytes = static_cast<std::byte*>(address);
    advise_huge_pages(bytes, size);
    if (populate == Populate::Nothing || (flags & MAP_POPULATE) != 0) return bytes;
    const int advice =
        populate == Populate::ForWriting ? MADV_POPULATE_WRITE : MADV_POPULATE_READ;
    int result;
    do {
      result = ::madvise(address, size, advice);
    } while (result != 0 && errno == EINTR);
    if (result == 0 || errno != EINVAL) return bytes;
    ::munmap(address, size);
    flags |= MAP_POPULATE;
  }
}

int protection_for(MapAccess access) {
  return access == MapAccess::ReadWrite ? PROT_READ | PROT_WRITE : PROT_READ;
}

}  // namespace

namespace {

// Where a new file's pages live, and whether `size` bytes fit in what its
// file system has free.
struct Room {
  bool in_memory;
  bool fits;
};

// A tmpfs or hugetlbfs keeps a file's pages in memory: populating them there
// is the work filling them would do anyway. A disk file system would only
// dirty the whole file for writeback. A file system that reports no blocks
// (a tmpfs or hugetlbfs mounted without a size limit) has no limit to check.
std::expected<Room, OsError> room_for(int descriptor, std::uint64_t size) {
  struct statfs facts {};
  int result;
  do {
    result = ::fstatfs(descriptor, &facts);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return std::unexpected(OsError{errno});
  const auto type = static_cast<unsigned long>(facts.f_type);
  const auto block = static_cast<std::uint64_t>(facts.f_bsize > 0 ? facts.f_bsize : 1);
  const std::uint64_t blocks_needed = size / block + (size % block != 0 ? 1 : 0);
  return Room{type == TMPFS_MAGIC || type == HUGETLBFS_MAGIC,
              facts.f_blocks == 0 || blocks_needed <= static_cast<std::uint64_t>(facts.f_bavail)};
}

}  // namespace

std::expected<FileMapping, OsError> map_new_file(NativeFile file, std::size_t size) {
  if (size == 0) return FileMapping();
  if (size > static_cast<std::size_t>(std::numeric_limits<off_t>::max())) {
    return std::unexpected(OsError{EFBIG});
  }
  const int descriptor = static_cast<int>(file);
  // A size that cannot fit fails here, before any page is touched.
  const auto room = room_for(descriptor, size);
  if (!room) return std::unexpected(room.error());
  if (!room->fits) return std::unexpected(OsError{ENOSPC});
  if (!room->in_memory) {
    // On disk the reservation comes first and nothing is populated: the
    // blocks are allocated unwritten, and the pages come at the first touch.
    if (auto reserved = reserve_file_space(file, size); !reserved) {
      return std::unexpected(reserved.error());
    }
    auto mapped = map_shared(descriptor, size, PROT_READ | PROT_WRITE, Populate::Nothing);
    if (!mapped) return std::unexpected(mapped.error());
    return FileMapping(*mapped, size);
  }
  // In memory: the length, the huge-page advice, the pages, then the
  // reservation. posix_fallocate before the advice would allocate the pages
  // small (a tmpfs mounted huge=advise); after the populate it only reports
  // what another writer took between the check above and the populate
  // (populating fails quietly where a page cannot be had).
  if (::ftruncate(descriptor, static_cast<off_t>(size)) != 0) {
    return std::unexpected(OsError{errno});
  }
  auto mapped = map_shared(descriptor, size, PROT_READ | PROT_WRITE, Populate::ForWriting);
  if (!mapped) return std::unexpected(mapped.error());
  FileMapping mapping(*mapped, size);
  if (auto reserved = reserve_file_space(file, size); !reserved) {
    return std::unexpected(reserved.error());
  }
  return mapping;
}

std::expected<FileMapping, OsError> map_file(NativeFile file, std::size_t size, MapAccess access) {
  if (size == 0) return FileMapping();
  // Bringing in the page of a hole allocates it on a tmpfs, so only a file
  // whose blocks cover its length is populated; a sparse one is mapped as
  // it is and allocates only what is touched. Nor is a small file: for a
  // few pages the populate call costs more than their faults (one page of
  // page cache: 2 to 9 us to populate, against a fault of about 1 us here),
  // and a reader woken by a seal pays it before it returns.
  constexpr std::size_t smallest_populated = std::size_t{64} << 10;
  struct stat status {};
  const bool without_holes = size >= smallest_populated &&
                             ::fstat(static_cast<int>(file), &status) == 0 &&
                             static_cast<std::uint64_t>(status.st_blocks) * 512 >= size;
  auto mapped = map_shared(static_cast<int>(file), size, protection_for(access),
                           without_holes ? Populate::ForReading : Populate::Nothing);
  if (!mapped) return std::unexpected(mapped.error());
  return FileMapping(*mapped, size);
}

std::expected<ExistingFile, OsError> open_existing_file(const std::filesystem::path& path,
                                                        MapAccess access) {
  // O_NOFOLLOW fails on a link; O_NONBLOCK keeps the open of a named pipe
  // from waiting for a writer (it is refused below in any case).
  const int flags = (access == MapAccess::ReadWrite ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC |
                    O_NONBLOCK | O_NOCTTY;
  int descriptor;
  do {
    descriptor = ::open(path.c_str(), flags);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return std::unexpected(OsError{errno});
  const auto facts = file_facts(descriptor);
  if (!facts || !facts->regular) {
    ::close(descriptor);
    return std::unexpected(facts ? OsError{EINVAL} : facts.error());
  }
  return ExistingFile{descriptor, facts->size};
}

}  // namespace marblecove::platform
