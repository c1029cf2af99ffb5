// Shared regions: a reserved file mapped into memory, made by create_shared
// and found again by key with open_shared.

#include <limits>
#include <utility>

#include "client/client.hpp"
#include "client/own_file.hpp"
#include "platform/file_mapping.hpp"
#include "platform/file_owner.hpp"
#include "platform/new_file.hpp"
#include "platform/os_error.hpp"

namespace marblecove {

namespace {

// Any value other than ReadWrite maps read-only, so write access has to be asked for by name.
platform::MapAccess map_access(SharedAccess access) {
  return access == SharedAccess::ReadWrite ? platform::MapAccess::ReadWrite
                                           : platform::MapAccess::ReadOnly;
}

ClientError file_error(ClientError::Kind kind, const std::filesystem::path& path,
                       platform::OsError error) {
  return {kind, utf8_text(path) + ": " + platform::describe(error)};
}

// Closes a file opened for mapping when the scope ends.
class FileCloser {
 public:
  explicit FileCloser(platform::NativeFile file) : file_(file) {}
  // A copy would close the same descriptor twice, and the second close could hit an unrelated file
  // that had been given the number since.
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  ~FileCloser() { platform::close_file(file_); }

 private:
  platform::NativeFile file_;
};

}  // namespace

std::expected<void, ClientError> check_own_file(platform::NativeFile file,
                                                const std::filesystem::path& path) {
  const auto owner = platform::file_owner(file);
  if (!owner)
    return std::unexpected(file_error(ClientError::Kind::CannotOpen, path, owner.error()));
  if (owner->own_user) return {};
  return std::unexpected(
      ClientError{ClientError::Kind::ForeignFile, utf8_text(path) + " belongs to " + owner->user});
}

// Takes over the mapping behind bytes, which the destructor will unmap. The file handle is not a
// parameter: create_shared sets file_ afterwards, and the waiting open_shared sets sealed_.
SharedRegion::SharedRegion(Reservation reservation, std::span<std::byte> bytes, SharedAccess access)
    : reservation_(std::move(reservation)), bytes_(bytes), access_(access) {}

// Emptying bytes_ and setting file_ to -1 in the source leaves one owner for the mapping and the
// handle. Otherwise the source's destructor would unmap and close what this region still uses.
SharedRegion::SharedRegion(SharedRegion&& other) noexcept
    : reservation_(std::move(other.reservation_)),
      bytes_(std::exchange(other.bytes_, {})),
      access_(other.access_),
      file_(std::exchange(other.file_, -1)),
      sealed_(other.sealed_) {}

SharedRegion& SharedRegion::operator=(SharedRegion&& other) noexcept {
  // Without this test, assigning a region to itself would unmap its pages and then keep the stale
  // pointer.
  if (this != &other) {
    platform::unmap_view(bytes_.data(), bytes_.size());
    if (file_ != -1) platform::close_file(file_);
    reservation_ = std::move(other.reservation_);
    bytes_ = std::exchange(other.bytes_, {});
    access_ = other.access_;
    file_ = std::exchange(other.file_, -1);
    sealed_ = other.sealed_;
  }
  return *this;
}

// Drops the mapping and, if seal() has not closed it already, the file handle. It sends no delete
// for the key, so the file can still be opened by others after the region is gone.
SharedRegion::~SharedRegion() {
  platform::unmap_view(bytes_.data(), bytes_.size());
  if (file_ != -1) platform::close_file(file_);
}

std::expected<SharedRegion, ClientError> Client::create_shared(std::size_t size) {
  // The reservation's result is passed on unchecked; the overload that takes the expected value
  // returns its error.
  return create_shared(create_reserved_file(), size);
}

std::expected<SharedRegion, ClientError> Client::create_shared(const Reservation& reservation,
                                                               std::size_t size) {
  auto created = platform::create_new_file(reservation.path);
  if (!created) {
    return std::unexpected(
        ClientError{ClientError::Kind::CannotCreate,
                    utf8_text(reservation.path) + ": " + platform::describe(created.error())});
  }
  // From here the ReservedFile holds the new handle. A failure to create returns above without
  // deleting the key, whereas a failure to map in the next overload does delete it.
  return create_shared(ReservedFile(reservation, *created), size);
}

std::expected<SharedRegion, ClientError> Client::create_shared(
    std::expected<ReservedFile, ClientError> file, std::size_t size) {
  if (!file) return std::unexpected(file.error());
  auto fail = [&](platform::OsError os_error) -> std::expected<SharedRegion, ClientError> {
    // The message is built before the key is deleted, and the outcome of the deletion is ignored,
    // so the caller sees the mapping error that caused it.
    ClientError error = file_error(ClientError::Kind::CannotCreate, file->path(), os_error);
    // Nothing else knows the key yet: leave no file behind on a full disk.
    (void)delete_key(file->key());
    return std::unexpected(std::move(error));
  };
  auto mapped = platform::map_new_file(file->native_handle(), size);
  if (!mapped) return fail(mapped.error());
  // The address and size are read before release() gives up the mapping; from then on the region's
  // destructor is what unmaps it.
  const std::span<std::byte> bytes(mapped->data(), mapped->size());
  mapped->release();
  SharedRegion region(Reservation{file->key(), file->path()}, bytes, SharedAccess::ReadWrite);
  region.file_ = file->release();  // kept for seal()
  return region;
}

// Opens the file as it stands, without waiting for a seal or looking for one. The region gets no
// file handle, so seal() refuses it with CannotSeal, even when it was opened ReadWrite.
std::expected<SharedRegion, ClientError> Client::open_shared(std::string_view key,
                                                             SharedAccess access) {
  auto path = get_path(key);
  if (!path) return std::unexpected(path.error());
  if (!*path) return std::unexpected(ClientError{ClientError::Kind::ErrorReply, "Key not found"});
  auto opened = platform::open_existing_file(**path, map_access(access));
  if (!opened)
    return std::unexpected(file_error(ClientError::Kind::CannotOpen, **path, opened.error()));
  // Declared right after the open so that each return below closes the file, the successful one
  // included: the mapping does not need the descriptor.
  const FileCloser closer(opened->file);
  if (auto owned = check_own_file(opened->file, **path); !owned) {
    return std::unexpected(owned.error());
  }
  // Where size_t has 32 bits, the cast below would cut a 5 GiB file down to 1 GiB and map just
  // that part without an error.
  if (opened->size > std::numeric_limits<std::size_t>::max()) {
    return std::unexpected(
        ClientError{ClientError::Kind::CannotOpen, utf8_text(**path) + ": too large to map"});
  }
  const auto size = static_cast<std::size_t>(opened->size);
  auto mapped = platform::map_file(opened->file, size, map_access(access));
  if (!mapped)
    return std::unexpected(file_error(ClientError::Kind::CannotOpen, **path, mapped.error()));
  const std::span<std::byte> bytes(mapped->data(), mapped->size());
  mapped->release();
  // The path is moved out last, since the error returns above still need it for their messages.
  return SharedRegion(Reservation{std::string(key), std::move(**path)}, bytes, access);
}

}  // namespace marblecove
