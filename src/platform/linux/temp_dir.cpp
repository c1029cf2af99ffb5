#include "platform/temp_dir.hpp"

#include <optional>
#include <string>
#include <utility>

#include "platform/environment.hpp"

namespace marblecove::platform {

std::expected<NativePath, OsError> temp_directory() {
  // Bytes as they are: a path on Linux need not be UTF-8.
  std::optional<std::string> tmpdir = environment_variable("TMPDIR");
  if (tmpdir && !tmpdir->empty()) return NativePath(std::move(*tmpdir));
  return NativePath("/tmp");
}

std::expected<const NativePath*, OsError> current_temp_directory(NativePath&) {
  // Read with the thread's first reservation; getenv walks the whole
  // environment and the copy would cost an allocation per request.
  thread_local const NativePath directory = *temp_directory();
  return &directory;
}

NativePath join_path(NativePath directory, std::string_view file_name) {
  if (directory.empty() || directory.back() != '/') directory.push_back('/');
  directory.append(file_name);
  return directory;
}

std::string_view temp_directory_rule() {
  return "TMPDIR, or /tmp when that is unset or empty";
}

}  // namespace marblecove::platform
