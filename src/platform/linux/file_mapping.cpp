#include "platform/file_mapping.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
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

std::expected<FileMapping, OsError> map_new_file(NativeFile file, std::size_t size) {
  if (size == 0) return FileMapping();
  if (size > static_cast<std::size_t>(std::numeric_limits<off_t>::max())) {
    return std::unexpected(OsError{EFBIG});
  }
  const int descriptor = static_cast<int>(file);
  // The length first, so that the pages exist to be advised and populated;
  // the reservation last, since posix_fallocate would allocate them small
  // before the huge-page advice could count (a tmpfs mounted huge=advise).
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
