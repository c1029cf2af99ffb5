#include "service/shelf_commands.hpp"

#include <string_view>

#include "logging/log.hpp"
#include "platform/file_removal.hpp"
#include "platform/temp_dir.hpp"
#include "service/shelf_key.hpp"
#include "text/debug_path.hpp"

namespace marblecove::service {

using logging::daemon_target;
using logging::log_message;
using logging::LogLevel;
using protocol::Response;
using protocol::ResponseStatus;

namespace {

constexpr std::string_view file_name_prefix = "marblecove_";

}  // namespace

HandlerResult request_path(const protocol::Command&, ShelfRegistry& registry) {
  auto key = make_shelf_key();
  auto directory = platform::temp_directory();
  if (!key || !directory) {
    return std::unexpected(ServeError::Unavailable);
  }
  std::string file_name(file_name_prefix);
  file_name += *key;
  platform::NativePath path = platform::join_path(std::move(*directory), file_name);

  registry.insert(*key, path);
  log_message(LogLevel::Info, daemon_target, "Reserved path {} for key {}", text::DebugPath{path},
              *key);
  return Response{ResponseStatus::Ok, std::move(*key), std::move(path), std::nullopt};
}

HandlerResult get_path(const protocol::Command& command, ShelfRegistry& registry) {
  if (!command.key) {
    return std::unexpected(ServeError::MissingKey);
  }
  if (auto path = registry.find(*command.key)) {
    return Response{ResponseStatus::Ok, std::nullopt, std::move(path), std::nullopt};
  }
  return Response{ResponseStatus::Error, "Key not found", std::nullopt, std::nullopt};
}

HandlerResult delete_key(const protocol::Command& command, ShelfRegistry& registry) {
  if (!command.key) {
    return std::unexpected(ServeError::MissingKey);
  }
  if (auto path = registry.remove(*command.key)) {
    log_message(LogLevel::Info, daemon_target, "Deleting file for key {}: {}", *command.key,
                text::DebugPath{*path});
    if (auto removed = platform::remove_file(*path); !removed) {
      log_message(LogLevel::Error, daemon_target, "Failed to delete file {}: {}",
                  text::DebugPath{*path}, platform::describe(removed.error()));
    }
  }
  return Response{ResponseStatus::Ok, "Deleted", std::nullopt, std::nullopt};
}

HandlerResult list_keys(const protocol::Command&, ShelfRegistry& registry) {
  std::vector<std::string> keys;
  registry.visit(
      [&keys](const std::string& key, const platform::NativePath&) { keys.push_back(key); });
  return Response{ResponseStatus::Ok, std::nullopt, std::nullopt, std::move(keys)};
}

}  // namespace marblecove::service
