#include "protocol/canonical_command.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/decode_command.hpp"
#include "protocol/encode_command.hpp"
#include "text/white_space.hpp"

namespace marblecove::protocol {
namespace {

constexpr std::string_view uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// What the full path gives for a line: the decoder's command for the line
// trimmed of its white space, or nothing.
std::optional<Command> fully_decoded(std::string_view line) {
  auto command = decode_command(text::trim_white_space(line));
  if (!command) return std::nullopt;
  return *command;
}

// The lines clients write: every action, with no key and with keys that need
// no escape, each with every line end.
std::vector<std::string> client_lines() {
  std::vector<std::string> lines;
  const std::vector<std::optional<std::string>> keys = {
      std::nullopt, std::string(uuid), "", "a b/c:d", "~!@#$%^&*()_+{}[]|;',.<>?`"};
  for (const Action action : all_actions) {
    for (const auto& key : keys) {
      std::string encoded;
      (void)encode_command(Command{action, key}, encoded);  // ASCII keys always encode
      for (const std::string_view end : {"\n", "\r\n", ""}) {
        lines.push_back(encoded + std::string(end));
      }
    }
  }
  return lines;
}

TEST(CanonicalCommand, TakesEveryLineClientsWriteAsTheDecoderDoes) {
  for (const std::string& line : client_lines()) {
    const auto canonical = decode_canonical_command(line);
    ASSERT_TRUE(canonical) << line;
    EXPECT_EQ(canonical, fully_decoded(line)) << line;
  }
}

// Lines whose command the bytes alone do not settle; the full path decides
// them (some are commands, some are not).
TEST(CanonicalCommand, LeavesEveryOtherFormToTheFullPath) {
  const std::vector<std::string> lines = {
      R"({"action":"Ping","key":null})",
      R"({"key":"x","action":"GetPath"})",
      R"({ "action":"Ping"})",
      R"({"action" : "Ping"})",
      " {\"action\":\"Ping\"}\n",
      "{\"action\":\"Ping\"} \n",
      "{\"action\":\"Ping\"}\n\n",
      "{\"action\":\"Ping\"}\r\r\n",
      R"({"action":"ping"})",
      R"({"action":"Pin"})",
      R"({"action":"Pingg"})",
      R"({"action":"Ping"}})",
      R"({"action":"Ping"})"
      R"({"action":"Ping"})",
      R"({"action":"P\u0069ng"})",
      R"({"action":"GetPath","key":"a\"b"})",
      R"({"action":"GetPath","key":"a\\b"})",
      R"({"action":"GetPath","key":"\u0030"})",
      R"({"action":"GetPath","key":"a"b"})",
      "{\"action\":\"GetPath\",\"key\":\"a\tb\"}",
      "{\"action\":\"GetPath\",\"key\":\"a\x7f\"}",
      "{\"action\":\"GetPath\",\"key\":\"\xc3\xa9\"}",
      "{\"action\":\"GetPath\",\"key\":\"\xff\"}",
      R"({"action":"GetPath","key":5})",
      R"({"action":"GetPath","key":"x","key":"y"})",
      R"({"action":"GetPath","key":"x",})",
      R"({"action":"GetPath","key":"x")",
      R"({"action":"GetPath","key":"})",
      R"({"action":"Delete","key":"})",
      R"({"action":"GetPath","Key":"x"})",
      R"(["Ping",null])",
      R"({"action":"Ping")",
      R"("action":"Ping"})",
      "",
      "\n",
  };
  for (const std::string& line : lines) {
    EXPECT_EQ(decode_canonical_command(line), std::nullopt) << line;
  }
}

// Bytes changed, dropped or repeated anywhere in the lines clients write:
// whatever the bytes alone settle must be what the full path gives.
TEST(CanonicalCommand, AgreesWithTheFullPathOnDamagedLines) {
  std::mt19937 random(36);
  const std::string bytes = "{}[]\":,\\ \t\r\nnulaPingGetkyx\x7f\xc3\xa9";
  const std::vector<std::string> lines = client_lines();
  for (int round = 0; round < 20'000; ++round) {
    std::string line = lines[random() % lines.size()];
    if (line.empty()) continue;
    const std::size_t at = random() % line.size();
    switch (random() % 3) {
      case 0:
        line[at] = bytes[random() % bytes.size()];
        break;
      case 1:
        line.erase(at, 1 + random() % 3);
        break;
      default:
        line.insert(at, line.substr(at, 1 + random() % 4));
        break;
    }
    if (const auto canonical = decode_canonical_command(line)) {
      ASSERT_EQ(canonical, fully_decoded(line)) << line;
    }
  }
}

}  // namespace
}  // namespace marblecove::protocol
