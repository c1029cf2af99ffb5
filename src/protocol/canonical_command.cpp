#include "protocol/canonical_command.hpp"

#include "text/printable_ascii.hpp"

namespace marblecove::protocol {

namespace {

constexpr std::string_view action_head = R"({"action":")";
constexpr std::string_view key_head = R"(","key":")";

// The action whose name `text` starts with, followed by `"`; the name's
// length goes to `length`.
std::optional<Action> leading_action(std::string_view text, std::size_t& length) {
  for (const Action action : all_actions) {
    const std::string_view name = action_name(action);
    if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '"') {
      length = name.size();
      return action;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Command> decode_canonical_command(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!line.starts_with(action_head) || !line.ends_with('}')) return std::nullopt;
  line.remove_prefix(action_head.size());
  line.remove_suffix(1);
  std::size_t name_length = 0;
  const std::optional<Action> action = leading_action(line, name_length);
  if (!action) return std::nullopt;
  line.remove_prefix(name_length);
  if (line == "\"") return Command{*action, std::nullopt};
  // Longer than the head: its last quote cannot also close the key.
  if (line.size() <= key_head.size() || !line.starts_with(key_head) || !line.ends_with('"')) {
    return std::nullopt;
  }
  line.remove_prefix(key_head.size());
  line.remove_suffix(1);
  if (text::printable_ascii_prefix<'"', '\\'>(line) != line.size()) return std::nullopt;
  return Command{*action, std::string(line)};
}

}  // namespace marblecove::protocol
