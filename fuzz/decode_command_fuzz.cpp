// Fuzzes decode_command with properties beyond "does not crash":
// - a failure points inside the line (offset at most its size), and nothing
//   is read past the line (libFuzzer hands over an exact-size heap copy, so
//   the address sanitizer sees any such read);
// - a decoded command, written again as a canonical line in both the object
//   and the array form, decodes to the same command;
// - the stack used does not depend on the input: nesting in a skipped value
//   lives on the decoder's own heap stack, never on the call stack;
// - the fast path for lines written as the clients write them reads nothing
//   past the line either, and any command it finds is the full decoder's.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "property.hpp"
#include "protocol/canonical_command.hpp"
#include "protocol/command.hpp"
#include "protocol/decode_command.hpp"
#include "protocol/json_string.hpp"
#include "stack_probe.hpp"

namespace marblecove::fuzz {
namespace {

using protocol::Command;

// Far more than the decoder needs (under 2 KiB with the sanitizers) and far less than
// recursion over a few thousand nested brackets would take.
constexpr std::size_t stack_bound = 16 * 1024;

void append_key(std::string& out, const Command& command) {
  if (command.key) {
    protocol::append_json_string(out, *command.key);
  } else {
    out += "null";
  }
}

// {"action":"<name>","key":<key or null>}
std::string canonical_object_line(const Command& command) {
  std::string line = R"({"action":")";
  line += protocol::action_name(command.action);
  line += R"(","key":)";
  append_key(line, command);
  line += '}';
  return line;
}

// ["<name>",<key or null>]
std::string canonical_array_line(const Command& command) {
  std::string line = R"([")";
  line += protocol::action_name(command.action);
  line += R"(",)";
  append_key(line, command);
  line += ']';
  return line;
}

void check_round_trip(const Command& command, const std::string& line) {
  const auto again = protocol::decode_command(line);
  if (!again) fail("a canonical line does not decode");
  if (*again != command) fail("a canonical line decodes to another command");
}

}  // namespace
}  // namespace marblecove::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marblecove;
  const std::string_view line(reinterpret_cast<const char*>(data), size);

  if (const auto fast = protocol::decode_canonical_command(line)) {
    std::string_view body = line;
    if (body.ends_with('\n')) body.remove_suffix(1);
    if (body.ends_with('\r')) body.remove_suffix(1);
    const auto full = protocol::decode_command(body);
    if (!full || *full != *fast) fuzz::fail("the fast path finds a command the full decoder does not");
  }

  std::expected<protocol::Command, protocol::DecodeError> decoded;
  const std::size_t stack_used =
      fuzz::stack_bytes_used([&] { decoded = protocol::decode_command(line); });
  if (stack_used > fuzz::stack_bound) fuzz::fail("decoding used more stack than its bound");

  if (!decoded) {
    if (decoded.error().offset > size) fuzz::fail("a failure offset lies past the end of the line");
    return 0;
  }
  fuzz::check_round_trip(*decoded, fuzz::canonical_object_line(*decoded));
  fuzz::check_round_trip(*decoded, fuzz::canonical_array_line(*decoded));
  return 0;
}
