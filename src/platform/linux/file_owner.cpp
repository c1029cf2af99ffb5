/*
 * Tells whether a file belongs to the user this process runs as, and otherwise describes the
 * owner. Both entry points only differ in how they get the file's status; the comparison and the
 * name lookup are shared.
 */
#include "platform/file_owner.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace marblecove::platform {

namespace {

// "name (uid N)", or "uid N" when the user database has no name for it.
std::string describe_user(uid_t uid) {
  const std::string number = "uid " + std::to_string(uid);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return number;
  }
  return std::string(found->pw_name) + " (" + number + ")";
}

FileOwner owner_of(const struct stat& status) {
  // The effective user counts, and the description stays empty for an own file.
  if (status.st_uid == ::geteuid()) return FileOwner{true, {}};
  return FileOwner{false, describe_user(status.st_uid)};
}

}  // namespace

std::expected<FileOwner, OsError> file_owner(NativeFile file) {
  struct stat status {};
  if (::fstat(static_cast<int>(file), &status) != 0) return std::unexpected(OsError{errno});
  return owner_of(status);
}

std::expected<FileOwner, OsError> owner_at_path(const std::filesystem::path& path) {
  struct stat status {};
  // lstat does not follow a link at the end of the path: the link's own owner is reported.
  if (::lstat(path.c_str(), &status) != 0) return std::unexpected(OsError{errno});
  return owner_of(status);
}

}  // namespace marblecove::platform
