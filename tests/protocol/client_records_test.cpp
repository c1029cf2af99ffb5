// The client's side of the wire: commands encoded as the daemon decodes them,
// replies decoded as the daemon encodes them.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "protocol/decode_command.hpp"
#include "protocol/decode_response.hpp"
#include "protocol/encode_command.hpp"
#include "protocol/encode_response.hpp"
#include "support/native_path.hpp"

namespace marblecove::protocol {
namespace {

using marblecove::testing::native_path;

TEST(EncodeCommand, WritesTheObjectFormWithTheKeyOnlyWhenPresent) {
  const std::pair<Command, std::string_view> cases[] = {
      {{Action::Ping, std::nullopt}, R"({"action":"Ping"})"},
      {{Action::RequestPath, std::nullopt}, R"({"action":"RequestPath"})"},
      {{Action::GetPath, "k"}, R"({"action":"GetPath","key":"k"})"},
      {{Action::Delete, ""}, R"({"action":"Delete","key":""})"},
      {{Action::GetPath, "a\"b\\c\n\x01"}, R"({"action":"GetPath","key":"a\"b\\c\n\u0001"})"},
  };
  for (const auto& [command, text] : cases) {
    // Text already in the buffer shows that encode_command appends and does not clear or
    // overwrite.
    std::string out = "before|";
    ASSERT_TRUE(encode_command(command, out));
    EXPECT_EQ(out, "before|" + std::string(text));
  }
}

TEST(EncodeCommand, EveryCommandDecodesBackUnchanged) {
  // The string with the NUL needs its length of 10 (3 + 1 + 6), since building it from the bare
  // literal would stop at "nul". Every key goes with every action, so a key on Ping must survive
  // the round trip too.
  const std::vector<std::optional<std::string>> keys = {std::nullopt,
                                                        "",
                                                        "0f8fad5b-d9cb-469f-a165-70867728950e",
                                                        "\"\\/\b\f\n\r\t",
                                                        std::string("nul\0inside", 10),
                                                        "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80",
                                                        "\x7F\x1F"};
  for (const Action action : all_actions) {
    for (const auto& key : keys) {
      const Command command{action, key};
      std::string line;
      ASSERT_TRUE(encode_command(command, line));
      EXPECT_EQ(decode_command(line), command) << line;
    }
  }
}

// Byte 0xFF never occurs in UTF-8. Two good bytes stand before it, so an encoder that wrote as it
// checked would leave part of the record in the buffer and fail the last expectation.
TEST(EncodeCommand, RefusesAKeyThatIsNotUtf8AndLeavesTheBufferAlone) {
  std::string out = "kept";
  const auto encoded = encode_command({Action::GetPath, "ab\xff"}, out);
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error().message, "key contains invalid UTF-8 characters");
  EXPECT_EQ(out, "kept");
}

TEST(DecodeResponse, ReadsBackEveryReplyTheEncoderWrites) {
  using enum ResponseStatus;
  // Absent and empty must stay apart on the way back: nullopt against "" for message and path, and
  // nullopt against an empty vector for keys.
  const Response cases[] = {
      {Ok, "pong", std::nullopt, std::nullopt},
      {Error, "Key not found", std::nullopt, std::nullopt},
      {Ok, "k", native_path("/tmp/marblecove_k"), std::nullopt},
      {Ok, std::nullopt, native_path(R"(C:\Users\me\marblecove_k)"), std::nullopt},
      {Ok, std::nullopt, std::nullopt, std::vector<std::string>{}},
      {Ok, std::nullopt, std::nullopt, std::vector<std::string>{"b", "a", "", "\t\"\x1F"}},
      {Ok, "q\"b\\c\x01\xC3\xA9/\x7F\n\r", native_path("/tmp/\xC3\xA9t\xC3\xA9"), std::nullopt},
      {Ok, "", native_path(""), std::nullopt},
  };
  for (const Response& response : cases) {
    // A fresh string for each reply, because encode_response appends and a second record on the
    // same line would not decode.
    std::string line;
    ASSERT_TRUE(encode_response(response, line));
    EXPECT_EQ(decode_response(line), response) << line;
  }
}

// The members come in the reverse of the encoder's order, and the nested value of "extra" has to
// be passed over whole for "path" to be found after it. The closing \r counts as white space.
TEST(DecodeResponse, AcceptsMembersInAnyOrderWithWhiteSpaceAndSkipsOthers) {
  const auto decoded = decode_response(
      " { \"keys\" : [ \"a\" , \"b\" ] , \"extra\" : {\"x\":[1,2]}, \"path\":null,"
      "\"message\":\"m\\u00e9\",\"status\":\"Ok\" } \r");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, (Response{ResponseStatus::Ok, "m\xC3\xA9", std::nullopt,
                                std::vector<std::string>{"a", "b"}}));
}

TEST(DecodeResponse, RejectsWhatIsNotAReplyRecord) {
  const std::string_view cases[] = {
      "",
      "null",
      "[]",
      "{}",
      R"({"status":"Ok","message":null,"path":null})",                   // keys missing
      R"({"message":null,"path":null,"keys":null})",                     // status missing
      R"({"status":"ok","message":null,"path":null,"keys":null})",       // case
      R"({"status":"Fine","message":null,"path":null,"keys":null})",     //
      R"({"status":null,"message":null,"path":null,"keys":null})",       //
      R"({"status":"Ok","message":1,"path":null,"keys":null})",          //
      R"({"status":"Ok","message":null,"path":true,"keys":null})",       //
      R"({"status":"Ok","message":null,"path":null,"keys":"a"})",        //
      R"({"status":"Ok","message":null,"path":null,"keys":[1]})",        //
      R"({"status":"Ok","message":null,"path":null,"keys":["a",]})",     //
      R"({"status":"Ok","message":null,"path":null,"keys":["a" "b"]})",  //
      R"({"status":"Ok","message":null,"path":null,"keys":null,})",      //
      R"({"status":"Ok","status":"Ok","message":null,"path":null,"keys":null})",
      R"({"status":"Ok","message":null,"path":null,"keys":null,"path":null})",
      R"({"status":"Ok","message":null,"path":null,"keys":null} x)",
      R"({"status":"Ok","message":"raw	tab","path":null,"keys":null})",
      R"({"status":"Ok","message":"\ud800","path":null,"keys":null})",
      "\f{\"status\":\"Ok\",\"message\":null,\"path\":null,\"keys\":null}",
  };
  for (const std::string_view text : cases) EXPECT_FALSE(decode_response(text)) << text;
}

}  // namespace
}  // namespace marblecove::protocol
