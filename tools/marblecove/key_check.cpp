#include "marblecove/key_check.hpp"

#include "platform/file_identity.hpp"
#include "platform/file_stream.hpp"
#include "platform/os_error.hpp"

namespace marblecove::cli {

std::expected<void, std::string> check_key_names_file(Client& client, const std::string& key,
                                                      const std::filesystem::path& path,
                                                      platform::NativeFile file) {
  const auto recorded = client.get_path(key);
  if (!recorded) return std::unexpected("the daemon cannot say: " + describe(recorded.error()));
  if (!*recorded) return std::unexpected(std::string("the daemon no longer records it"));
  if (**recorded != path) {
    return std::unexpected("the daemon records another path, " + utf8_text(**recorded));
  }
  const auto written = platform::file_identity(file);
  if (!written) return std::unexpected(platform::describe(written.error()));
  // The file at the path, looked at through a handle of its own; a link
  // there is not followed.
  const auto there = platform::open_recorded_file(path);
  if (!there) return std::unexpected(utf8_text(path) + ": " + platform::describe(there.error()));
  const auto found = platform::file_identity(there->native());
  if (!found) return std::unexpected(utf8_text(path) + ": " + platform::describe(found.error()));
  if (*found != *written) {
    return std::unexpected(utf8_text(path) + " is another file now");
  }
  return {};
}

}  // namespace marblecove::cli
