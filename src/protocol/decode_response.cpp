/*
 * Turns one reply line into a Response in a single forward pass. read_object maps each member name
 * to a Member, records it in a bit mask, and has read_member_value store or skip the value. The
 * mask catches both repeated and missing members. As the record is filled in place,
 * decode_response hands it out only after the closing brace has been read and nothing but white
 * space follows.
 */
#include "protocol/decode_response.hpp"

#include <optional>
#include <string>
#include <vector>

#include "protocol/json_cursor.hpp"
#include "protocol/path_text.hpp"

namespace marblecove::protocol {

namespace {

// Each known member owns one bit of the mask in read_object. Other is 0, so unknown names neither
// count as repeats nor change the mask.
enum class Member : unsigned { Status = 1, Message = 2, Path = 4, Keys = 8, Other = 0 };

// The mask once the four known members have been seen, 15. A new member needs its bit here too, or
// replies that carry it would be rejected as incomplete.
constexpr unsigned all_members = 1 | 2 | 4 | 8;

Member member_of(std::string_view name) {
  if (name == "status") return Member::Status;
  if (name == "message") return Member::Message;
  if (name == "path") return Member::Path;
  if (name == "keys") return Member::Keys;
  return Member::Other;
}

bool read_status(JsonCursor& cursor, std::string& scratch, ResponseStatus& status) {
  const std::size_t start = cursor.position();
  const std::optional<std::string_view> name = cursor.read_name(scratch);
  if (!name) return false;
  if (*name == "Ok") {
    status = ResponseStatus::Ok;
  } else if (*name == "Error") {
    status = ResponseStatus::Error;
  } else {
    return cursor.fail_at(start);
  }
  return true;
}

// An array of strings, or null.
bool read_keys(JsonCursor& cursor, std::optional<std::vector<std::string>>& keys) {
  if (cursor.peek() == 'n') {
    keys.reset();
    return cursor.expect_literal("null");
  }
  if (!cursor.expect('[')) return false;
  // The list exists from here on, so [] gives a present, empty list and null an absent one.
  std::vector<std::string>& list = keys.emplace();
  cursor.skip_white_space();
  // Only an empty array may close here. After a comma the loop demands a string, so ["a",] fails
  // at the bracket.
  if (cursor.expect(']')) return true;
  for (;;) {
    cursor.skip_white_space();
    if (!cursor.read_string(list.emplace_back())) return false;
    cursor.skip_white_space();
    if (cursor.expect(']')) return true;
    if (!cursor.expect(',')) return false;
  }
}

bool read_member_value(JsonCursor& cursor, Member member, std::string& scratch,
                       Response& response) {
  switch (member) {
    case Member::Status:
      return read_status(cursor, scratch, response.status);
    case Member::Message:
      return cursor.read_string_or_null(response.message);
    case Member::Path: {
      std::optional<std::string> path;
      if (!cursor.read_string_or_null(path)) return false;
      // The text is decoded as UTF-8 first and then handed to the assign_path overload for the
      // path's native string type. A null path never gets this far.
      if (path) assign_path(response.path.emplace(), std::move(*path));
      return true;
    }
    case Member::Keys:
      return read_keys(cursor, response.keys);
    case Member::Other:
      return cursor.skip_value();
  }
  return false;
}

// `{` has been consumed.
bool read_object(JsonCursor& cursor, Response& response) {
  std::string scratch;  // for member names and the status that hold escapes
  unsigned seen = 0;
  cursor.skip_white_space();
  if (cursor.peek() == '}') return false;  // no members at all
  for (;;) {
    cursor.skip_white_space();
    const std::size_t name_start = cursor.position();
    const std::optional<std::string_view> name = cursor.read_name(scratch);
    if (!name) return false;
    // Settled before the value is read, because read_status reuses scratch, which may hold the
    // bytes of `name`.
    const Member member = member_of(*name);
    const auto bit = static_cast<unsigned>(member);
    // With status and keys seen the mask is 1 | 8 = 9, so a second "status" gives 9 & 1 and fails
    // at its opening quote.
    if ((seen & bit) != 0) return cursor.fail_at(name_start);
    seen |= bit;
    cursor.skip_white_space();
    if (!cursor.expect(':')) return false;
    cursor.skip_white_space();
    if (!read_member_value(cursor, member, scratch, response)) return false;
    cursor.skip_white_space();
    if (cursor.expect(',')) continue;
    // Without "message" the mask ends at 13 instead of 15, and the error points at the closing
    // brace.
    if (seen != all_members && cursor.peek() == '}') return false;  // a member is missing
    return cursor.expect('}');
  }
}

}  // namespace

std::expected<Response, DecodeError> decode_response(std::string_view text) {
  JsonCursor cursor(text);
  Response response;
  cursor.skip_white_space();
  const bool complete = cursor.expect('{') && read_object(cursor, response);
  if (!complete || !cursor.only_white_space_left())
    return std::unexpected(DecodeError{cursor.position()});
  return response;
}

}  // namespace marblecove::protocol
