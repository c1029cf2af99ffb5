/*
 * Turns one line of JSON into a Command in a single forward pass. The first byte after white space
 * picks the object or the array form, and both forms share read_action and one JsonCursor. The
 * cursor also carries the error: a reader that returns false leaves it at the offending byte, and
 * decode_command makes that position the DecodeError offset.
 */
#include "protocol/decode_command.hpp"

#include "protocol/json_cursor.hpp"

namespace marblecove::protocol {

namespace {

std::optional<Action> find_action(std::string_view name) {
  for (const Action action : all_actions) {
    if (action_name(action) == name) return action;
  }
  return std::nullopt;
}

// Reads an action name as a string, `"Ping"`, or as an object of one member
// whose value is null, `{"Ping":null}`. A name that is no action fails at its
// opening quote.
std::optional<Action> read_action(JsonCursor& cursor, std::string& scratch) {
  const bool object_form = cursor.expect('{');
  if (object_form) cursor.skip_white_space();
  const std::size_t name_start = cursor.position();
  const std::optional<std::string_view> name = cursor.read_name(scratch);
  if (!name) return std::nullopt;
  const std::optional<Action> action = find_action(*name);
  if (!action) {
    cursor.fail_at(name_start);
    return std::nullopt;
  }
  if (object_form) {
    cursor.skip_white_space();
    if (!cursor.expect(':')) return std::nullopt;
    cursor.skip_white_space();
    if (!cursor.expect_literal("null")) return std::nullopt;
    cursor.skip_white_space();
    if (!cursor.expect('}')) return std::nullopt;
  }
  return action;
}

// `{` has been consumed.
bool read_object_form(JsonCursor& cursor, Command& command) {
  std::string scratch;  // for member names that hold escapes
  bool seen_action = false;
  bool seen_key = false;
  for (;;) {
    cursor.skip_white_space();
    const std::size_t name_start = cursor.position();
    const std::optional<std::string_view> name = cursor.read_name(scratch);
    if (!name) return false;
    // Both tests are made before the value is read, because `name` may point into scratch, which
    // read_action overwrites.
    const bool is_action = *name == "action";
    const bool is_key = *name == "key";
    if ((is_action && seen_action) || (is_key && seen_key)) return cursor.fail_at(name_start);
    seen_action = seen_action || is_action;
    seen_key = seen_key || is_key;
    cursor.skip_white_space();
    if (!cursor.expect(':')) return false;
    cursor.skip_white_space();
    if (is_action) {
      const std::optional<Action> action = read_action(cursor, scratch);
      if (!action) return false;
      command.action = *action;
    } else if (is_key) {
      // null leaves the key absent, while "" gives a key that is present and empty.
      if (!cursor.read_string_or_null(command.key)) return false;
    } else if (!cursor.skip_value()) {
      return false;
    }
    cursor.skip_white_space();
    // After a comma the loop demands another name, so a trailing comma fails at the closing brace.
    if (cursor.expect(',')) continue;
    // The brace is left unread so that the error points at it: {"key":"a"} fails at offset 10.
    if (!seen_action && cursor.peek() == '}') return false;  // no "action" member
    return cursor.expect('}');
  }
}

// `[` has been consumed.
bool read_array_form(JsonCursor& cursor, Command& command) {
  std::string scratch;  // for an action name that holds escapes
  cursor.skip_white_space();
  const std::optional<Action> action = read_action(cursor, scratch);
  if (!action) return false;
  command.action = *action;
  cursor.skip_white_space();
  // The key position is mandatory here, unlike in the object form: ["Ping"] fails at offset 7, and
  // ["Ping",null] is how to send no key.
  if (!cursor.expect(',')) return false;
  cursor.skip_white_space();
  if (!cursor.read_string_or_null(command.key)) return false;
  cursor.skip_white_space();
  return cursor.expect(']');
}

}  // namespace

std::expected<Command, DecodeError> decode_command(std::string_view text) {
  JsonCursor cursor(text);
  Command command;
  cursor.skip_white_space();
  bool complete = false;
  if (cursor.expect('{')) {
    complete = read_object_form(cursor, command);
  } else if (cursor.expect('[')) {
    complete = read_array_form(cursor, command);
  }
  // The order matters: after a failure the short circuit keeps the cursor from moving off the
  // offending byte. Text after a complete command fails at its first byte that is not white space.
  if (!complete || !cursor.only_white_space_left())
    return std::unexpected(DecodeError{cursor.position()});
  return command;
}

}  // namespace marblecove::protocol
