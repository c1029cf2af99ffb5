#include "service/shelf_commands.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "logging/failure_report.hpp"
#include "logging/log.hpp"
#include "platform/file_removal.hpp"
#include "platform/temp_dir.hpp"
#include "service/long_command.hpp"
#include "service/shelf_key.hpp"
#include "text/debug_path.hpp"

namespace marblecove::service {

using logging::daemon_target;
using logging::log_message;
using logging::LogLevel;
using protocol::Response;
using protocol::ResponseStatus;

namespace {

// The report of a RequestPath that the system cannot serve: the connection
// ends without a reply and nothing is recorded, so this line on standard
// error is all that tells the operator why.
ServeError unavailable(std::string_view what, const platform::OsError& error) {
  logging::write_failure_report(
      fmt::format("RequestPath failed, the connection is closed: cannot get {}: {}", what,
                  platform::describe(error)));
  return ServeError::Unavailable;
}

}  // namespace

HandlerResult request_path(const protocol::Command&, ShelfRegistry& registry) {
  auto key = make_shelf_key();
  if (!key) return std::unexpected(unavailable("random bytes for a key", key.error()));
  registry.prefetch(*key);
  platform::NativePath scratch;
  auto directory = platform::current_temp_directory(scratch);
  if (!directory) return std::unexpected(unavailable("the temporary directory", directory.error()));
  std::array<char, ShelfKey::text_length> text;
  key->write_text(text);
  platform::NativePath path = shelf_path(**directory, text);
  std::string key_text(text.data(), text.size());

  registry.insert(*key, **directory);
  if (logging::level_enabled(LogLevel::Info)) {
    // The line's text is put together here, on the stack: through a format
    // string with the path's formatter it costs twice as much, and this is
    // the one line every reservation writes.
    fmt::memory_buffer message;
    constexpr std::string_view reserved = "Reserved path ";
    constexpr std::string_view for_key = " for key ";
    message.append(reserved.data(), reserved.data() + reserved.size());
    text::append_debug_form(message, path);
    message.append(for_key.data(), for_key.data() + for_key.size());
    message.append(key_text.data(), key_text.data() + key_text.size());
    log_message(LogLevel::Info, daemon_target, "{}",
                std::string_view(message.data(), message.size()));
  }
  return Response{ResponseStatus::Ok, std::move(key_text), std::move(path), std::nullopt};
}

HandlerResult get_path(const protocol::Command& command, ShelfRegistry& registry) {
  if (!command.key) {
    return std::unexpected(ServeError::MissingKey);
  }
  // Text that is not a well-formed key comes back empty as well, and gets the same error reply as
  // an unknown key.
  if (auto path = registry.find(*command.key)) {
    return Response{ResponseStatus::Ok, std::nullopt, std::move(path), std::nullopt};
  }
  return Response{ResponseStatus::Error, "Key not found", std::nullopt, std::nullopt};
}

HandlerResult delete_key(const protocol::Command& command, ShelfRegistry& registry) {
  if (!command.key) {
    return std::unexpected(ServeError::MissingKey);
  }
  // The record goes first: when two connections delete the same key, only one receives the path
  // and touches the file.
  if (auto path = registry.remove(*command.key)) {
    log_message(LogLevel::Info, daemon_target, "Deleting file for key {}: {}", *command.key,
                text::DebugPath{*path});
    // A failed deletion is only logged. The record is already gone by then, so the client still
    // gets "Deleted" and a repeated command does not try the file again.
    if (auto removed = platform::remove_file(*path); !removed) {
      log_message(LogLevel::Error, daemon_target, "Failed to delete file {}: {}",
                  text::DebugPath{*path}, platform::describe(removed.error()));
    }
  }
  return Response{ResponseStatus::Ok, "Deleted", std::nullopt, std::nullopt};
}

HandlerResult list_keys(const protocol::Command&, ShelfRegistry& registry) {
  // Over a million keys the walk and its reply's text hold this worker for
  // a hundred milliseconds or more: new connections go to the other workers
  // until the reply is written. A walk of a small registry raises the flag
  // too; it costs two stores, and a connection that arrives in those
  // microseconds goes to the next worker instead.
  mark_long_command();
  std::vector<std::string> keys;
  registry.visit(
      [&keys](const std::string& key, const platform::NativePath&) { keys.push_back(key); });
  return Response{ResponseStatus::Ok, std::nullopt, std::nullopt, std::move(keys)};
}

}  // namespace marblecove::service
