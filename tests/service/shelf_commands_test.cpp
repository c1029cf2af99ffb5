/*
 * Runs commands straight through execute_command, with no server or socket, and checks the reply
 * together with what became of the registry and the disk. Each test starts with a fresh registry
 * and a scratch directory set as the temporary directory, so reserved paths fall inside it. Tests
 * that expect a reply go through run; those that expect an error call execute_command themselves.
 */
#include "service/shelf_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "service/execute_command.hpp"
#include "support/temp_directory.hpp"

namespace marblecove::service {
namespace {

using protocol::Action;
using protocol::Command;
using protocol::Response;
using protocol::ResponseStatus;
using ::testing::UnorderedElementsAreArray;

class ShelfCommands : public ::testing::Test {
 protected:
  // An error is recorded as a test failure, but the caller still gets a default Response, so its
  // own checks run on instead of throwing.
  Response run(Action action, std::optional<std::string> key = std::nullopt) {
    auto result = execute_command(Command{action, std::move(key)}, registry_);
    EXPECT_TRUE(result.has_value());
    return result.value_or(Response{});
  }

  // Declared before tmpdir_, which is built from its path; destruction runs in reverse, so the
  // override goes before the directory.
  testing::ScratchDirectory scratch_;
  testing::TmpdirOverride tmpdir_{scratch_.path().string()};
  ShelfRegistry registry_;
};

TEST_F(ShelfCommands, RequestPathMakesAFreshVersion4KeyAndAPathInTheTemporaryDirectory) {
  // The key passed in must have no effect: "ignored" could not match the pattern below.
  const Response first = run(Action::RequestPath, "ignored");
  const Response second = run(Action::RequestPath);

  for (const Response& reply : {first, second}) {
    ASSERT_EQ(reply.status, ResponseStatus::Ok);
    ASSERT_TRUE(reply.message);
    // The third group opens with the version digit 4, the fourth with the variant: 8, 9, a or b,
    // whose top two bits are 10.
    ASSERT_THAT(*reply.message, ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                                        "[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    EXPECT_EQ(reply.path, scratch_.path() / ("marblecove_" + *reply.message));
    EXPECT_FALSE(std::filesystem::exists(*reply.path)) << "reserving must not touch the disk";
    EXPECT_EQ(reply.keys, std::nullopt);
    // The reservation is already recorded under the replied key, with the same path.
    EXPECT_EQ(registry_.find(*reply.message), reply.path);
  }
  EXPECT_NE(first.message, second.message);
}

TEST_F(ShelfCommands, RequestPathJoinsWithoutDoublingATrailingSlash) {
  testing::TmpdirOverride with_slash(scratch_.path().string() + "/");
  const Response reply = run(Action::RequestPath);
  EXPECT_EQ(*reply.path, scratch_.path().native() + "/marblecove_" + *reply.message);
}

TEST_F(ShelfCommands, GetPathFindsOnlyTheExactKey) {
  const Response reserved = run(Action::RequestPath);
  EXPECT_EQ(run(Action::GetPath, reserved.message),
            (Response{ResponseStatus::Ok, std::nullopt, reserved.path, std::nullopt}));

  std::string upper = *reserved.message;
  // Only the letters a to f change: "3f" becomes "3F", the same number but another key. The cast
  // keeps a negative char out of toupper, where it would be undefined.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Response not_found{ResponseStatus::Error, "Key not found", std::nullopt, std::nullopt};
  EXPECT_EQ(run(Action::GetPath, upper), not_found);
  EXPECT_EQ(run(Action::GetPath, ""), not_found);
}

TEST_F(ShelfCommands, CommandsThatNeedAKeyFailWithoutOne) {
  // An entry is present so that the last check can show that neither failure removed it.
  registry_.insert("k", "/nonexistent/k");
  for (const Action action : {Action::GetPath, Action::Delete}) {
    auto result = execute_command(Command{action, std::nullopt}, registry_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ServeError::MissingKey);
  }
  EXPECT_TRUE(registry_.find("k")) << "a failed command leaves the registry alone";
}

// The process ends in the serving loop, after the replies before it are out.
TEST_F(ShelfCommands, ShutdownAsksTheCallerToEndTheProcess) {
  // Shutdown comes back as an error value, so the test process lives on to check that the entry
  // named by the key is still there.
  registry_.insert("k", "/nonexistent/k");
  EXPECT_EQ(execute_command(Command{Action::Shutdown, "k"}, registry_),
            std::unexpected(ServeError::Shutdown));
  EXPECT_TRUE(registry_.find("k"));
}

TEST_F(ShelfCommands, DeleteForgetsTheKeyAndRemovesItsFile) {
  const Response reserved = run(Action::RequestPath);
  // Reserving creates no file, so the test writes it as a client would; the temporary stream
  // closes at the semicolon, before Delete runs.
  std::ofstream(*reserved.path) << "shared data";
  ASSERT_TRUE(std::filesystem::exists(*reserved.path));

  const Response deleted{ResponseStatus::Ok, "Deleted", std::nullopt, std::nullopt};
  EXPECT_EQ(run(Action::Delete, reserved.message), deleted);
  EXPECT_FALSE(std::filesystem::exists(*reserved.path));
  EXPECT_EQ(run(Action::GetPath, reserved.message).message, "Key not found");
  // With nothing recorded the list is present but empty, which differs from no list at all.
  EXPECT_EQ(run(Action::ListKeys).keys, std::vector<std::string>{});
}

TEST_F(ShelfCommands, DeleteRepliesDeletedWhenTheFileOrTheKeyIsMissing) {
  const Response reserved = run(Action::RequestPath);  // file never created
  const Response deleted{ResponseStatus::Ok, "Deleted", std::nullopt, std::nullopt};
  EXPECT_EQ(run(Action::Delete, reserved.message), deleted);
  EXPECT_EQ(registry_.find(*reserved.message), std::nullopt) << "the entry goes either way";
  EXPECT_EQ(run(Action::Delete, reserved.message), deleted);
  EXPECT_EQ(run(Action::Delete, "never-recorded"), deleted);
}

TEST_F(ShelfCommands, DeleteOfAnUnknownKeyTouchesNoFile) {
  // Exactly the name that the prefix and the key "bystander" would give, so a Delete that built
  // its path from the key, without looking it up, would remove this file.
  const std::filesystem::path bystander = scratch_.path() / "marblecove_bystander";
  std::ofstream(bystander) << "x";
  run(Action::Delete, "bystander");
  EXPECT_TRUE(std::filesystem::exists(bystander));
}

TEST_F(ShelfCommands, ListKeysListsExactlyTheRecordedKeys) {
  EXPECT_EQ(run(Action::ListKeys),
            (Response{ResponseStatus::Ok, std::nullopt, std::nullopt, std::vector<std::string>{}}));
  std::vector<std::string> keys;
  for (int i = 0; i < 3; ++i) keys.push_back(*run(Action::RequestPath).message);
  const Response listed = run(Action::ListKeys);
  EXPECT_EQ(listed.message, std::nullopt);
  EXPECT_EQ(listed.path, std::nullopt);
  // Compared without regard to order: the listing promises the keys, not their sequence.
  EXPECT_THAT(*listed.keys, UnorderedElementsAreArray(keys));
}

TEST_F(ShelfCommands, PingAnswersPongWhateverTheKey) {
  const Response pong{ResponseStatus::Ok, "pong", std::nullopt, std::nullopt};
  EXPECT_EQ(run(Action::Ping), pong);
  EXPECT_EQ(run(Action::Ping, "anything"), pong);
}

}  // namespace
}  // namespace marblecove::service
