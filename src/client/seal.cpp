// The writer's seal: the file made read-only through the writer's own open
// file, then the writer's pages.

#include <utility>

#include "client/client.hpp"
#include "platform/file_seal.hpp"
#include "platform/new_file.hpp"
#include "platform/os_error.hpp"

namespace marblecove {

std::expected<void, ClientError> SharedRegion::seal() {
  if (sealed_) return {};
  if (file_ == -1) {
    return std::unexpected(ClientError{
        ClientError::Kind::CannotSeal,
        utf8_text(reservation_.path) + ": only the region create_shared made can be sealed"});
  }
  // The mark first, so that a waiting reader wakes as early as it can; the
  // pages right after it, before this call returns: from then on a write
  // through this region faults. (Only a write racing with this call, from
  // another thread of the writer, could land after the mark.)
  if (auto marked = platform::seal_file(file_); !marked) {
    return std::unexpected(
        ClientError{ClientError::Kind::CannotSeal,
                    utf8_text(reservation_.path) + ": " + platform::describe(marked.error())});
  }
  if (auto protected_ = platform::protect_read_only(bytes_.data(), bytes_.size()); !protected_) {
    return std::unexpected(
        ClientError{ClientError::Kind::CannotSeal,
                    utf8_text(reservation_.path) + ": " + platform::describe(protected_.error())});
  }
  access_ = SharedAccess::ReadOnly;
  // Nothing needs the file any more: a writer of many regions holds no
  // descriptor per sealed one.
  platform::close_file(std::exchange(file_, -1));
  sealed_ = true;
  return {};
}

}  // namespace marblecove
