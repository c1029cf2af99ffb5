// The client's tests that need POSIX: the reserved file's mode and
// descriptor, symbolic links, a listener whose queue is full.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "client/client.hpp"
#include "client/client_test_support.hpp"
#include "client/scripted_server.hpp"
#include "support/temp_directory.hpp"

namespace marblecove {
namespace {

using testing::ClientAgainstServer;
using testing::good_key;
using testing::reply;

// Checks the file on disk and not only the returned object, since its mode, type and descriptor
// flags are what keep other users and child processes away from it.
TEST_F(ClientAgainstServer, ACreatedReservedFileIsNewEmptyPrivateAndOpen) {
  Client client = connect();
  auto created = client.create_reserved_file();
  ASSERT_TRUE(created) << describe(created.error());
  EXPECT_EQ(created->path(), scratch_.path() / ("marblecove_" + created->key()));
  EXPECT_EQ(client.get_path(created->key()).value(), std::optional(created->path()));
  // symlink_status does not follow links, so a link to a regular file would show up here as a
  // link.
  const auto status = std::filesystem::symlink_status(created->path());
  EXPECT_EQ(status.type(), std::filesystem::file_type::regular);
  EXPECT_EQ(status.permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::file_size(created->path()), 0u);
  const int descriptor = static_cast<int>(created->native_handle());
  // Writing through the raw descriptor and then asking for the size by path shows that both mean
  // the same file.
  EXPECT_EQ(::write(descriptor, "data", 4), 4) << "the file is open for writing";
  EXPECT_EQ(std::filesystem::file_size(created->path()), 4u);
  EXPECT_NE(::fcntl(descriptor, F_GETFD) & FD_CLOEXEC, 0) << "not inherited by child processes";
}

// A listener whose queue is full and that never accepts: the system drops
// further connection requests, and connecting waits until the time-out.
TEST(Client, ConnectingToAListenerThatNeverAcceptsTimesOut) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  // Port 0 in bind() let the system choose, so the chosen port has to be read back into `address`
  // before anything can connect to it.
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::vector<int> queued;
  // The sockets are non-blocking, so these connects return at once and leave their requests with
  // the listener; a blocking one could hang the test itself.
  for (int i = 0; i < 4; ++i) {
    queued.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    ::connect(queued.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  const auto client =
      Client::connect("127.0.0.1", ntohs(address.sin_port), std::chrono::milliseconds(200));
  // Closed before the assertions, because a failed ASSERT returns from the test and would leak the
  // descriptors.
  for (const int descriptor : queued) ::close(descriptor);
  ::close(listener);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().kind, ClientError::Kind::TimedOut);
}

// A reply that names `path` for a fixed key, so that a test can plant
// something there first.
struct PlantedPath {
  // Must stay declared before `path`, whose initializer reads it.
  testing::ScratchDirectory directory;
  std::filesystem::path path = directory.path() / ("marblecove_" + std::string(good_key));

  // create_reserved_file() against a server that reserves `path`.
  std::expected<ReservedFile, ClientError> create_reserved_file() const {
    // The server lives just for this call, so each call gets a fresh one that names the same path
    // again.
    testing::ScriptedServer server(reply(good_key, path.string()));
    return Client::connect("127.0.0.1", server.port()).value().create_reserved_file();
  }
};

std::string read_all(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(Client, CreatingTheReservedFileNeverFollowsALinkPlantedAtItsPath) {
  PlantedPath planted;
  const std::filesystem::path victim = planted.directory.path() / "victim";
  // Never created, so the link to it dangles. An open that creates files and follows links would
  // make it, which the last check would notice.
  const std::filesystem::path absent = planted.directory.path() / "absent";
  { std::ofstream(victim) << "precious"; }
  for (const std::filesystem::path& target : {victim, absent}) {
    SCOPED_TRACE(target.string());
    // Removes the link that the round before left, not its target; otherwise create_symlink would
    // fail in the second round. In the first round there is nothing to remove, which is no error.
    std::filesystem::remove(planted.path);
    std::filesystem::create_symlink(target, planted.path);
    const auto created = planted.create_reserved_file();
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind, ClientError::Kind::CannotCreate);
    // Error 17 is EEXIST on Linux: the link itself counts as an existing file, whether or not its
    // target exists.
    EXPECT_EQ(created.error().reason, planted.path.string() + ": File exists (os error 17)");
    EXPECT_TRUE(std::filesystem::is_symlink(planted.path));
  }
  EXPECT_EQ(read_all(victim), "precious");
  EXPECT_FALSE(std::filesystem::exists(absent)) << "the link's target was created";
}

TEST(Client, CreatingTheReservedFileOverAnExistingFileFails) {
  PlantedPath planted;
  { std::ofstream(planted.path) << "someone else's"; }
  const auto created = planted.create_reserved_file();
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind, ClientError::Kind::CannotCreate);
  // describe() puts what failed in front of the reason, which already names the path and the
  // system's error.
  EXPECT_EQ(describe(created.error()), "cannot create the reserved file: " + planted.path.string() +
                                           ": File exists (os error 17)");
  // The refusal must also leave the old content alone, neither truncated nor replaced.
  EXPECT_EQ(read_all(planted.path), "someone else's");
}

}  // namespace
}  // namespace marblecove
