#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marblecove::protocol {

// The operation a client asks for; on the wire each is written as its name.
enum class Action : std::uint8_t { RequestPath, GetPath, Delete, ListKeys, Ping, Shutdown };

inline constexpr Action all_actions[] = {Action::RequestPath, Action::GetPath, Action::Delete,
                                         Action::ListKeys,    Action::Ping,    Action::Shutdown};

constexpr std::string_view action_name(Action action) {
  switch (action) {
    case Action::RequestPath:
      return "RequestPath";
    case Action::GetPath:
      return "GetPath";
    case Action::Delete:
      return "Delete";
    case Action::ListKeys:
      return "ListKeys";
    case Action::Ping:
      return "Ping";
    case Action::Shutdown:
      return "Shutdown";
  }
  return {};
}

// One decoded command line. An absent key and an empty key differ.
struct Command {
  Action action = Action::Ping;
  std::optional<std::string> key;

  friend bool operator==(const Command&, const Command&) = default;
};

}  // namespace marblecove::protocol
