/*
 * Compares the text encode_response writes, byte for byte, with what a reply must look like on the
 * wire, and checks what happens to the buffer it is given. Replies are appended, so one buffer can
 * collect several, and a reply that cannot be written must leave no trace in it. The only failure
 * exercised is a path that has no UTF-8 text; the lists of such paths differ with the width of the
 * system's path characters.
 */
#include "protocol/encode_response.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/native_path.hpp"

namespace marblecove::protocol {
namespace {

using marblecove::testing::native_path;
using namespace std::string_view_literals;

// The name labels the case in a failure's trace, since several replies differ by only one member.
struct Encoded {
  std::string_view name;
  Response response;
  std::string_view text;
};

// Gives k0 to k99 in counting order, which is not alphabetical, so an encoder that sorted its keys
// would be noticed.
std::vector<std::string> hundred_keys() {
  std::vector<std::string> keys;
  for (int i = 0; i < 100; ++i) keys.push_back(std::string("k").append(std::to_string(i)));
  return keys;
}

TEST(EncodeResponse, WritesEveryMemberInOrderWithoutWhiteSpace) {
  using enum ResponseStatus;
  // All four members are written each time, with null for an absent one, so an empty list of keys
  // gives [] and not null. Slash, DEL and non-ASCII bytes pass through unescaped. Cases holding
  // such bytes use ordinary literals, because \xC3 in a raw literal would be four plain
  // characters.
  const Encoded cases[] = {
      {"all absent",
       {Ok, std::nullopt, std::nullopt, std::nullopt},
       R"({"status":"Ok","message":null,"path":null,"keys":null})"},
      {"error status",
       {Error, "Key not found", std::nullopt, std::nullopt},
       R"({"status":"Error","message":"Key not found","path":null,"keys":null})"},
      {"pong",
       {Ok, "pong", std::nullopt, std::nullopt},
       R"({"status":"Ok","message":"pong","path":null,"keys":null})"},
      {"empty message",
       {Ok, "", std::nullopt, std::nullopt},
       R"({"status":"Ok","message":"","path":null,"keys":null})"},
      {"escaped message",
       {Ok, "q\"b\\c\x01\xC3\xA9/\x7F\n\r", std::nullopt, std::nullopt},
       "{\"status\":\"Ok\",\"message\":\"q\\\"b\\\\c\\u0001\xC3\xA9/\x7F\\n\\r\",\"path\":null,"
       "\"keys\":null}"},
      {"reserved path",
       {Ok, "k", native_path("/tmp/marblecove_k"), std::nullopt},
       R"({"status":"Ok","message":"k","path":"/tmp/marblecove_k","keys":null})"},
      {"backslashes doubled",
       {Ok, std::nullopt, native_path(R"(C:\Users\me\marblecove_k)"), std::nullopt},
       R"({"status":"Ok","message":null,"path":"C:\\Users\\me\\marblecove_k","keys":null})"},
      {"non-ASCII path",
       {Ok, std::nullopt, native_path("/tmp/\xC3\xA9t\xC3\xA9"), std::nullopt},
       "{\"status\":\"Ok\",\"message\":null,\"path\":\"/tmp/\xC3\xA9t\xC3\xA9\",\"keys\":null}"},
      {"empty keys",
       {Ok, std::nullopt, std::nullopt, std::vector<std::string>{}},
       R"({"status":"Ok","message":null,"path":null,"keys":[]})"},
      {"keys in order",
       {Ok, std::nullopt, std::nullopt, std::vector<std::string>{"b", "a", ""}},
       R"({"status":"Ok","message":null,"path":null,"keys":["b","a",""]})"},
      {"escaped key",
       {Ok, std::nullopt, std::nullopt, std::vector<std::string>{"\t\"", "\x1F"}},
       R"({"status":"Ok","message":null,"path":null,"keys":["\t\"","\u001f"]})"},
  };
  for (const Encoded& entry : cases) {
    SCOPED_TRACE(entry.name);
    std::string out;
    ASSERT_TRUE(encode_response(entry.response, out).has_value());
    EXPECT_EQ(out, entry.text);
  }
}

TEST(EncodeResponse, WritesOneHundredKeys) {
  // The first key is part of the opening text because it has no comma before it. The loop then
  // adds a comma with each of the other 99.
  std::string expected = R"({"status":"Ok","message":null,"path":null,"keys":["k0")";
  for (int i = 1; i < 100; ++i) expected.append(",\"k").append(std::to_string(i)).append("\"");
  expected += "]}";
  std::string out;
  ASSERT_TRUE(
      encode_response({ResponseStatus::Ok, std::nullopt, std::nullopt, hundred_keys()}, out));
  EXPECT_EQ(out, expected);
}

// The second record follows the first with nothing between them: encode_response adds no line end,
// so that is left to its caller.
TEST(EncodeResponse, AppendsAfterWhatTheBufferHolds) {
  std::string out = "earlier\n";
  ASSERT_TRUE(encode_response({ResponseStatus::Ok, "pong", std::nullopt, std::nullopt}, out));
  ASSERT_TRUE(
      encode_response({ResponseStatus::Error, std::nullopt, std::nullopt, std::nullopt}, out));
  EXPECT_EQ(out,
            "earlier\n"
            R"({"status":"Ok","message":"pong","path":null,"keys":null})"
            R"({"status":"Error","message":null,"path":null,"keys":null})");
}

// Paths in the system's own form that have no UTF-8 text: malformed bytes
// where paths are bytes (Linux), unpaired surrogates where they are UTF-16
// code units (Windows).
std::vector<NativePath> paths_without_text() {
  std::vector<NativePath> paths;
  // The function is not a template, so both branches are compiled on every system and both must
  // stay valid for either character width.
  if constexpr (sizeof(NativePath::value_type) == 1) {
    // In turn: a byte that UTF-8 never uses, a lead byte with nothing after it, a surrogate
    // encoded as if it were a character, and a slash in an overlong form.
    for (const std::string_view bytes :
         {"/tmp/marblecove_\xFF"sv, "\xC3"sv, "/tmp/\xED\xA0\x80"sv, "/tmp/\xC0\xAF"sv}) {
      paths.emplace_back(bytes.begin(), bytes.end());
    }
  } else {
    // In turn: a high half at the end, a low half alone, a high half followed by a letter, and a
    // pair in the wrong order.
    for (const std::u16string_view units :
         {u"C:\\t\\marblecove_\xD800"sv, u"\xDC00"sv, u"a\xD83Dz"sv, u"\xDE00\xD83D"sv}) {
      paths.emplace_back(units.begin(), units.end());
    }
  }
  return paths;
}

TEST(EncodeResponse, FailsOnAPathWithoutUtf8TextAndLeavesTheBufferAsItWas) {
  for (const NativePath& path : paths_without_text()) {
    SCOPED_TRACE(path.size());
    const std::string before = R"({"status":"Ok","message":"pong","path":null,"keys":null})";
    std::string out = before;
    // Message and keys are good, so only the path can cause the failure. The message comes before
    // the path in the record, so text already written for it would show up as a changed buffer.
    const auto encoded =
        encode_response({ResponseStatus::Ok, "key", path, std::vector<std::string>{"a"}}, out);
    ASSERT_FALSE(encoded.has_value());
    EXPECT_EQ(encoded.error().message, "path contains invalid UTF-8 characters");
    EXPECT_EQ(out, before);
  }
}

}  // namespace
}  // namespace marblecove::protocol
