#include "platform/file_mapping.hpp"

#include <fcntl.h>
#include <sys/mman.h>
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

std::expected<FileMapping, OsError> map_file(NativeFile file, std::size_t size, MapAccess access) {
  if (size == 0) return FileMapping();
  const int protection = access == MapAccess::ReadWrite ? PROT_READ | PROT_WRITE : PROT_READ;
  // MAP_POPULATE fills the page tables in one pass: touching a fresh page
  // of a shared file mapping one fault at a time costs more than twice as
  // much as the data itself (1 GiB on tmpfs: 3.6 s by faults, 1.5 s).
  void* address =
      ::mmap(nullptr, size, protection, MAP_SHARED | MAP_POPULATE, static_cast<int>(file), 0);
  if (address == MAP_FAILED) return std::unexpected(OsError{errno});
  return FileMapping(static_cast<std::byte*>(address), size);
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
