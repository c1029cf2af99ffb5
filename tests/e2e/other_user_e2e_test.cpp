// Two users of one machine: the daemon serves only processes of its own user,
// and the clients talk only to their own user's daemon and map only their own
// user's files. Needs root (to run processes as another user) and a network
// namespace of its own (as CI has); skipped otherwise.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "client/client.hpp"
#include "e2e/daemon_process.hpp"
#include "support/temp_directory.hpp"
#include "tools/run_program.hpp"

namespace marblecove::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// nobody: a user that owns nothing else here.
constexpr uid_t other_uid = 65534;
constexpr gid_t other_gid = 65534;

const std::vector<std::string> as_other_user = {"/usr/bin/setpriv", "--reuid=65534",
                                                "--regid=65534", "--clear-groups"};

std::string without_root() {
  if (::geteuid() != 0) return "needs root, to run the daemon and clients as two users";
  if (!runs_in_private_network()) return "needs a network namespace of its own (root)";
  if (run_program("/usr/bin/setpriv", {"--version"}).status != 0)
    return "needs setpriv (util-linux)";
  return {};
}

// A directory that the other user may write into (a daemon of that user has
// its files there), removed with the scratch directory.
std::filesystem::path directory_of_other_user(const ScratchDirectory& scratch) {
  const std::filesystem::path directory = scratch.path() / "other";
  std::filesystem::create_directory(directory);
  ::chown(directory.c_str(), other_uid, other_gid);
  // The other user must pass through the scratch directory to reach it.
  std::filesystem::permissions(scratch.path(), std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  return directory;
}

struct Exchange {
  bool connected = false;
  std::string received;  // every byte until the daemon closed
};

// Connects to the daemon as the other user, sends `line` and reads until the
// daemon closes (or 5 s pass). The child process does only system calls
// after fork(), so that it needs nothing another thread might hold.
Exchange exchange_as_other_user(std::string_view line) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(other_gid, other_gid, other_gid) != 0 ||
        ::setresuid(other_uid, other_uid, other_uid) != 0) {
      ::_exit(3);
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(DaemonProcess::port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
    const timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) < 0) ::_exit(0);
    char buffer[4096];
    ssize_t got;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      if (::write(pipe_ends[1], buffer, static_cast<std::size_t>(got)) < 0) break;
    }
    ::_exit(got == 0 || errno == ECONNRESET ? 0 : 4);  // 4: the daemon did not close
  }
  ::close(pipe_ends[1]);
  Exchange exchange;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0) {
    exchange.received.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  exchange.connected = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return exchange;
}

ProgramRun cli(const std::vector<std::string>& arguments, bool other_user = false) {
  std::vector<std::string> words = other_user ? as_other_user : std::vector<std::string>{};
  words.push_back(MARBLECOVE_CLI_BINARY);
  words.insert(words.end(), arguments.begin(), arguments.end());
  const std::string program = words.front();
  words.erase(words.begin());
  return run_program(program, words);
}

std::size_t count_of(const std::vector<std::string>& lines, std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(),
                    [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// The number of refusals the daemon has logged, once it has logged at least
// `expected` or 10 s have passed: a client that refused the daemon may be
// gone before the daemon's worker looked it up (then the daemon logs that
// its user cannot be established), and the log line may come after it.
std::size_t refusals(const DaemonProcess& daemon, std::size_t expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const std::size_t count = count_of(daemon.log_lines(), "Refused connection from 127.0.0.1:");
    if (count >= expected || std::chrono::steady_clock::now() > deadline) return count;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Starts `work` in a child process as the user `uid`; the child's exit status
// is what `work` returns. The child makes only system calls after fork(), so
// that it needs nothing another thread might hold.
template <typename Work>
pid_t start_as_user(uid_t uid, gid_t gid, Work work) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
        ::setresuid(uid, uid, uid) != 0) {
      ::_exit(100);
    }
    ::_exit(work());
  }
  return child;
}

// The exit status of a child of start_as_user(); -1 when it died otherwise.
int wait_for_child(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A TCP socket bound to 127.0.0.1:`port` (0: any) with SO_REUSEADDR.
int bound_socket(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::uint16_t local_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

bool connect_to_daemon(int fd) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(DaemonProcess::port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// Ends a connection with a reset: nothing of it is left behind.
void reset(int fd) {
  const linger at_once{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
  ::close(fd);
}

bool send_text(int fd, std::string_view text) {
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Everything received until the other end closes (or 5 s pass).
std::string receive_all(int fd) {
  const timeval wait{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string received;
  char buffer[4096];
  ssize_t got;
  while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
    received.append(buffer, static_cast<std::size_t>(got));
  }
  return received;
}

// Holds the daemon stopped while it lives, so that connections wait in its
// listener's queue and their clients may act before it looks at them.
class HeldDaemon {
 public:
  // kill() returns before the stop has reached every thread: a thread that
  // was running may still accept and check a connection made right after.
  // So this waits until each thread reads as stopped.
  explicit HeldDaemon(const DaemonProcess& daemon) : pid_(daemon.pid()) {
    EXPECT_EQ(::kill(pid_, SIGSTOP), 0);
    EXPECT_TRUE(every_thread_stopped()) << "the daemon's threads did not stop";
  }
  HeldDaemon(const HeldDaemon&) = delete;
  HeldDaemon& operator=(const HeldDaemon&) = delete;
  ~HeldDaemon() { release(); }
  void release() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    pid_ = -1;
  }

 private:
  // The state field of /proc/PID/task/TID/stat, after the command's
  // parenthesis: 'T' once the thread is stopped.
  bool every_thread_stopped() const {
    const auto task_folder = std::filesystem::path("/proc") / std::to_string(pid_) / "task";
    for (int attempt = 0; attempt < 5000; ++attempt) {
      bool all = true;
      std::error_code error;
      for (const auto& task : std::filesystem::directory_iterator(task_folder, error)) {
        std::ifstream stat(task.path() / "stat");
        const std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto end_of_name = text.rfind(')');
        if (end_of_name == std::string::npos || end_of_name + 2 >= text.size() ||
            text[end_of_name + 2] != 'T') {
          all = false;
          break;
        }
      }
      if (all && !error) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  pid_t pid_;
};

const char* const delete_line_format = R"({"action":"Delete","key":"%s"})";

// The daemon runs as root, as in the report that found the fault; a process
// of another user reaches it.
class DaemonOfRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = without_root(); !why.empty()) GTEST_SKIP() << why;
    daemon_ = DaemonProcess::start({{"TMPDIR", tmpdir_.path().string()}});
    ASSERT_TRUE(daemon_);
    auto client = Client::connect();
    ASSERT_TRUE(client) << describe(client.error());
    client_ = std::make_unique<Client>(std::move(*client));
  }

  ScratchDirectory tmpdir_;
  std::unique_ptr<DaemonProcess> daemon_;
  std::unique_ptr<Client> client_;
};

TEST_F(DaemonOfRoot, AnotherUserCanNeitherListNorDeleteNorStop) {
  auto region = client_->create_shared(4096);
  ASSERT_TRUE(region) << describe(region.error());
  const std::string key = region->key();
  const std::string commands[] = {
      R"({"action":"ListKeys"})",
      R"({"action":"Delete","key":")" + key + R"("})",
      R"({"action":"Shutdown"})",
      R"({"action":"Ping"})",
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const Exchange exchange = exchange_as_other_user(command + "\n");
    EXPECT_TRUE(exchange.connected) << "the daemon did not close the connection";
    EXPECT_EQ(exchange.received, "") << "the other user got a reply";
  }
  // Still up, still holding the key and its file, for its own user.
  ASSERT_TRUE(client_->ping());
  const auto keys = client_->list_keys();
  ASSERT_TRUE(keys);
  EXPECT_EQ(*keys, std::vector<std::string>{key});
  EXPECT_TRUE(std::filesystem::exists(region->path()));

  // One refusal line a minute: the first connection's.
  const auto lines = daemon_->log_lines();
  EXPECT_EQ(count_of(lines, "it belongs to another user (uid 65534) (shown at most once a minute)"),
            1u)
      << daemon_->standard_error();
  EXPECT_THAT(daemon_->standard_error(),
              HasSubstr(" WARN  marblecoved] Refused connection from 127.0.0.1:"));
  EXPECT_THAT(daemon_->standard_error(), Not(HasSubstr("Shutdown command received")));
  EXPECT_THAT(daemon_->standard_error(), Not(HasSubstr("Deleting file")));
}

// A listener of the daemon's user on the port another user's client came
// from answers for that client's pair once the client has reset: the daemon
// must not take the listener's owner for the client's, nor carry out what
// it sent.
TEST_F(DaemonOfRoot, AListenerOnTheClientsPortDoesNotAnswerForIt) {
  auto region = client_->create_shared(64);
  ASSERT_TRUE(region) << describe(region.error());
  const std::string key = region->key();
  char delete_line[128];
  std::snprintf(delete_line, sizeof delete_line, delete_line_format, key.c_str());
  const std::string commands = std::string(delete_line) + "\n" + R"({"action":"Shutdown"})" + "\n";

  HeldDaemon held(*daemon_);
  int to_parent[2], to_child[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  ASSERT_EQ(::pipe(to_child), 0);
  const pid_t child = start_as_user(other_uid, other_gid, [&] {
    const int fd = bound_socket(0);
    if (fd < 0) return 2;
    const std::uint16_t port = local_port(fd);
    char go = 0;
    if (::write(to_parent[1], &port, sizeof port) != sizeof port) return 3;
    if (::read(to_child[0], &go, 1) != 1) return 4;
    if (!connect_to_daemon(fd) || !send_text(fd, commands)) return 5;
    reset(fd);
    return 0;
  });
  std::uint16_t port = 0;
  ASSERT_EQ(::read(to_parent[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  // The daemon's user listens on that port, as a development server might.
  const int listener = bound_socket(port);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::write(to_child[1], "g", 1), 1);
  EXPECT_EQ(wait_for_child(child), 0);
  held.release();

  const std::string refused = "Refused connection from 127.0.0.1:" + std::to_string(port) +
                              ": its user cannot be established: it closed its end before it "
                              "could be checked";
  EXPECT_TRUE(daemon_->wait_for_standard_error(refused)) << daemon_->standard_error();
  ASSERT_TRUE(client_->ping()) << "the daemon was stopped";
  const auto keys = client_->list_keys();
  ASSERT_TRUE(keys);
  EXPECT_EQ(*keys, std::vector<std::string>{key});
  EXPECT_THAT(daemon_->standard_error(), Not(HasSubstr("Shutdown command received")));
  for (int fd : {listener, to_parent[0], to_parent[1], to_child[0], to_child[1]}) ::close(fd);
}

// Another user's client sends and resets; a connection of the daemon's user
// then takes the same pair of ends before the daemon looks: the answer for
// the pair is the new connection's, and the first one is still refused.
TEST_F(DaemonOfRoot, AConnectionReusingAResetClientsPairDoesNotAnswerForIt) {
  HeldDaemon held(*daemon_);
  int to_parent[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  const pid_t child = start_as_user(other_uid, other_gid, [&] {
    const int fd = bound_socket(0);
    if (fd < 0) return 2;
    const std::uint16_t port = local_port(fd);
    if (!connect_to_daemon(fd) || !send_text(fd, "{\"action\":\"Shutdown\"}\n")) return 5;
    reset(fd);
    if (::write(to_parent[1], &port, sizeof port) != sizeof port) return 3;
    return 0;
  });
  std::uint16_t port = 0;
  ASSERT_EQ(::read(to_parent[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  EXPECT_EQ(wait_for_child(child), 0);
  const int own = bound_socket(port);
  ASSERT_GE(own, 0);
  ASSERT_TRUE(connect_to_daemon(own));
  held.release();

  ASSERT_TRUE(send_text(own, "{\"action\":\"Ping\"}\n"));
  char reply[256] = {};
  const timeval wait{5, 0};
  ::setsockopt(own, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  EXPECT_GT(::recv(own, reply, sizeof reply - 1, 0), 0) << daemon_->standard_error();
  EXPECT_THAT(std::string(reply), HasSubstr("pong"));
  EXPECT_EQ(daemon_->wait_for_exit(std::chrono::milliseconds(200)), std::nullopt)
      << "another user's Shutdown was carried out";
  EXPECT_THAT(daemon_->standard_error(), Not(HasSubstr("Shutdown command received")));
  EXPECT_EQ(
      count_of(daemon_->log_lines(), "Refused connection from 127.0.0.1:" + std::to_string(port)),
      1u)
      << daemon_->standard_error();
  for (int fd : {own, to_parent[0], to_parent[1]}) ::close(fd);
}

// The user's own shell commands through /dev/tcp are carried out when they
// keep the connection open until the reply has come, as the Protocol section
// of the README shows.
TEST_F(DaemonOfRoot, TheUsersOwnShellCommandsAreServed) {
  for (int i = 0; i < 20; ++i) {
    auto reservation = client_->request_path();
    ASSERT_TRUE(reservation) << describe(reservation.error());
    char line[128];
    std::snprintf(line, sizeof line, delete_line_format, reservation->key.c_str());
    const ProgramRun run = run_program(
        "/bin/bash", {"-c", "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(DaemonProcess::port) +
                                " && printf '%s\\n' '" + line + "' >&3 && read -r reply <&3 && " +
                                "printf '%s\\n' \"$reply\""});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, R"({"status":"Ok","message":"Deleted","path":null,"keys":null})"
                       "\n");
    const auto keys = client_->list_keys();
    ASSERT_TRUE(keys);
    EXPECT_EQ(std::find(keys->begin(), keys->end(), reservation->key), keys->end());
  }
  EXPECT_EQ(count_of(daemon_->log_lines(), "Refused connection"), 0u);
}

// A client that sends its line and closes before the daemon looks has left
// only a remainder that no process holds, whoever it was: it is refused as
// such, and what it sent is not carried out.
TEST_F(DaemonOfRoot, AClientThatClosedBeforeTheCheckIsRefusedAsSuch) {
  auto reservation = client_->request_path();
  ASSERT_TRUE(reservation) << describe(reservation.error());
  char line[128];
  std::snprintf(line, sizeof line, delete_line_format, reservation->key.c_str());
  HeldDaemon held(*daemon_);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_TRUE(connect_to_daemon(fd));
  const std::uint16_t port = local_port(fd);
  ASSERT_TRUE(send_text(fd, std::string(line) + "\n"));
  ::close(fd);
  held.release();

  EXPECT_TRUE(daemon_->wait_for_standard_error(
      "Refused connection from 127.0.0.1:" + std::to_string(port) +
      ": its user cannot be established: it closed its end before it could be checked"))
      << daemon_->standard_error();
  const auto keys = client_->list_keys();
  ASSERT_TRUE(keys);
  EXPECT_EQ(*keys, std::vector<std::string>{reservation->key});
}

// A client that half-closes after its line (shutdown of its sending side)
// still holds its socket: it is served, also when the daemon looks late.
TEST_F(DaemonOfRoot, AHalfClosingClientIsServed) {
  HeldDaemon held(*daemon_);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_TRUE(connect_to_daemon(fd));
  ASSERT_TRUE(send_text(fd, "{\"action\":\"Ping\"}"));  // no line feed: the end of stream ends it
  ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
  held.release();
  EXPECT_EQ(receive_all(fd), R"({"status":"Ok","message":"pong","path":null,"keys":null})"
                             "\n")
      << daemon_->standard_error();
  ::close(fd);
}

// Another user that connects again and again makes a few log lines, not one
// (or two) per connection: each refusal is counted, one line a minute shown.
TEST_F(DaemonOfRoot, TwoThousandRefusalsMakeAFewLines) {
  const std::size_t lines_before = daemon_->log_lines().size();
  constexpr int connections = 2000;
  const pid_t child = start_as_user(other_uid, other_gid, [] {
    int replies = 0;
    for (int i = 0; i < connections; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (!connect_to_daemon(fd)) return 2;
      send_text(fd, "{\"action\":\"Ping\"}\n");
      char buffer[64];
      if (::recv(fd, buffer, sizeof buffer, 0) > 0) ++replies;
      ::close(fd);
    }
    return replies == 0 ? 0 : 1;
  });
  EXPECT_EQ(wait_for_child(child), 0) << "another user got a reply";
  ASSERT_TRUE(client_->ping());
  const auto lines = daemon_->log_lines();
  EXPECT_LE(lines.size() - lines_before, 20u) << daemon_->standard_error();
  EXPECT_GE(count_of(lines, "Refused connection from 127.0.0.1:"), 1u);
}

TEST_F(DaemonOfRoot, ClientsOfAnotherUserRefuseIt) {
  // The other user's CLI sees a daemon of root: not its own, nothing sent.
  const ProgramRun ping = cli({"ping"}, true);
  EXPECT_EQ(ping.status, 3);
  EXPECT_EQ(ping.out, "");
  // Named by its user even when the daemon closed the connection first:
  // the listener's owner says who holds the port.
  EXPECT_THAT(ping.err, HasSubstr("marblecove: port 56789 is held by another user's program (it "
                                  "runs as uid 0), not this user's daemon; nothing was sent\n"));
  // And the daemon refuses the client: each side turns the other away.
  EXPECT_EQ(refusals(*daemon_, 1), 1u);
}

TEST_F(DaemonOfRoot, FilesOfAnotherUserAreNotOpened) {
  auto region = client_->create_shared(64);
  ASSERT_TRUE(region) << describe(region.error());
  std::memcpy(region->bytes().data(), "root's bytes", 12);
  ASSERT_EQ(::chown(region->path().c_str(), other_uid, other_gid), 0);

  const auto opened = client_->open_shared(region->key());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, ClientError::Kind::ForeignFile);
  EXPECT_THAT(opened.error().reason, HasSubstr("belongs to nobody (uid 65534)"));

  const ProgramRun cat = cli({"cat", region->key()});
  EXPECT_EQ(cat.status, 5);
  EXPECT_EQ(cat.out, "");
  EXPECT_THAT(cat.err, HasSubstr(region->path().string() + " belongs to nobody (uid 65534)"));

  ASSERT_EQ(::chown(region->path().c_str(), 0, 0), 0);
  EXPECT_TRUE(client_->open_shared(region->key())) << "its own file again";
}

TEST_F(DaemonOfRoot, OrphansDeleteRemovesOnlyTheUsersOwnFiles) {
  const std::filesystem::path own =
      tmpdir_.path() / "marblecove_6f1c2a2e-0b7d-4c5e-9a3f-1d2e3f4a5b6c";
  const std::filesystem::path others =
      tmpdir_.path() / "marblecove_0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  std::ofstream(own) << "mine";
  std::ofstream(others) << "theirs";
  ASSERT_EQ(::chown(others.c_str(), other_uid, other_gid), 0);

  const ProgramRun run = cli({"orphans", "--delete", "--dir", tmpdir_.path().string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(std::filesystem::exists(own));
  EXPECT_TRUE(std::filesystem::exists(others));
  // In the order of their paths, as always.
  EXPECT_EQ(run.out, "kept\t6\t" + others.string() +
                         "\tnot this user's: it belongs to nobody (uid 65534)\nremoved\t4\t" +
                         own.string() + "\n");
}

// The daemon runs as the other user; this process (root) is a stranger to it.
class DaemonOfAnotherUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = without_root(); !why.empty()) GTEST_SKIP() << why;
    tmpdir_ = directory_of_other_user(scratch_);
    daemon_ = DaemonProcess::start({{"TMPDIR", tmpdir_.string()}}, true, as_other_user);
    ASSERT_TRUE(daemon_);
  }

  ScratchDirectory scratch_;
  std::filesystem::path tmpdir_;
  std::unique_ptr<DaemonProcess> daemon_;
};

TEST_F(DaemonOfAnotherUser, ServesItsOwnUserAndNoOther) {
  const ProgramRun reserve = cli({"reserve", "--create"}, true);
  ASSERT_EQ(reserve.status, 0) << reserve.err;
  const std::string key = reserve.out.substr(0, reserve.out.find('\t'));
  const ProgramRun list = cli({"list"}, true);
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, key + "\n");
  EXPECT_EQ(count_of(daemon_->log_lines(), "Refused connection"), 0u);

  // root is another user here: refused like any other, however privileged.
  const auto client = Client::connect();
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().kind, ClientError::Kind::ForeignDaemon);
  // Named by its user even when the daemon refused this client and closed
  // first: the listener's owner says who holds the port.
  EXPECT_THAT(describe(client.error()),
              HasSubstr("port 56789 is held by another user's program (it runs as uid 65534)"));

  const ProgramRun ping = cli({"ping"});
  EXPECT_EQ(ping.status, 3);
  EXPECT_EQ(ping.out, "");
  EXPECT_THAT(ping.err, HasSubstr("port 56789 is held by another user's program"));
  // Both refused, the second within the minute of the first: one line.
  EXPECT_EQ(refusals(*daemon_, 1), 1u);
  EXPECT_EQ(cli({"ping"}, true).status, 0) << "its own user is served on";
}

}  // namespace
}  // namespace marblecove::testing

namespace marblecove::testing {
namespace {

// An ordinary user without an account: the daemon and its clients run as it,
// and nobody is the other user.
constexpr uid_t ordinary_uid = 4242;
constexpr gid_t ordinary_gid = 4242;

const std::vector<std::string> as_ordinary_user = {"/usr/bin/setpriv", "--reuid=4242",
                                                   "--regid=4242", "--clear-groups"};

std::string cli_command_as_ordinary_user(const std::string& arguments) {
  std::string command;
  for (const std::string& word : as_ordinary_user) command += word + " ";
  return command + MARBLECOVE_CLI_BINARY + " " + arguments;
}

// The daemon of an ordinary user, with the listener's accept queue held to
// 8 connections in this test's network namespace (net.core.somaxconn), so
// that a burst of clients overflows it.
class DaemonOfAnOrdinaryUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = without_root(); !why.empty()) GTEST_SKIP() << why;
    std::ofstream("/proc/sys/net/core/somaxconn") << "8\n";
    tmpdir_ = scratch_.path() / "ordinary";
    std::filesystem::create_directory(tmpdir_);
    ::chown(tmpdir_.c_str(), ordinary_uid, ordinary_gid);
    std::filesystem::permissions(scratch_.path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    daemon_ = DaemonProcess::start({{"TMPDIR", tmpdir_.string()}}, true, as_ordinary_user);
    ASSERT_TRUE(daemon_);
  }

  ScratchDirectory scratch_;
  std::filesystem::path tmpdir_;
  std::unique_ptr<DaemonProcess> daemon_;
};

// Connections still being accepted when the client checks the daemon (a
// request the kernel reports as SYN_RECV, a connection waiting in the full
// accept queue, the listener itself under SYN cookies) are the listener's,
// which is the user's own daemon: every client is served.
TEST_F(DaemonOfAnOrdinaryUser, ClientsDuringAnAcceptQueueOverflowAreServed) {
  constexpr int clients = 40;
  HeldDaemon held(*daemon_);
  std::thread release([&held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    held.release();
  });
  const std::string errors = (scratch_.path() / "errors").string();
  const ProgramRun run =
      run_program("/bin/bash", {"-c", "for i in $(seq " + std::to_string(clients) + "); do " +
                                          cli_command_as_ordinary_user("ping") + " >/dev/null 2>>" +
                                          errors + " || echo failed & done; wait"});
  release.join();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "") << std::ifstream(errors).rdbuf();
  EXPECT_EQ(count_of(daemon_->log_lines(), "Refused connection"), 0u) << daemon_->standard_error();
}

// The same for the Python client, whose check follows the same rule.
TEST_F(DaemonOfAnOrdinaryUser, PythonClientsDuringAnAcceptQueueOverflowAreServed) {
  constexpr int clients = 40;
  HeldDaemon held(*daemon_);
  std::thread release([&held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    held.release();
  });
  const std::string errors = (scratch_.path() / "errors").string();
  std::string python = "PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=" PYTHON_CLIENT_DIR " ";
  for (const std::string& word : as_ordinary_user) python += word + " ";
  python += "/usr/bin/python3 -c 'import marblecove; marblecove.Client(timeout=10).ping()'";
  const ProgramRun run = run_program(
      "/bin/bash", {"-c", "for i in $(seq " + std::to_string(clients) + "); do " + python +
                              " 2>>" + errors + " || echo failed & done; wait"});
  release.join();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "") << std::ifstream(errors).rdbuf();
  EXPECT_EQ(count_of(daemon_->log_lines(), "Refused connection"), 0u) << daemon_->standard_error();
}

// Another user's commands are refused, and the user's own half-closing
// client is served, by a daemon of an ordinary user.
TEST_F(DaemonOfAnOrdinaryUser, ServesItsUserAndNoOther) {
  const ProgramRun reserve = cli({"reserve"}, false);  // root: another user here
  EXPECT_EQ(reserve.status, 3);
  const Exchange exchange = exchange_as_other_user("{\"action\":\"Shutdown\"}\n");
  EXPECT_EQ(exchange.received, "");
  HeldDaemon held(*daemon_);
  int to_parent[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  const pid_t child = start_as_user(ordinary_uid, ordinary_gid, [&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (!connect_to_daemon(fd) || !send_text(fd, "{\"action\":\"Ping\"}\n")) return 2;
    ::shutdown(fd, SHUT_WR);
    if (::write(to_parent[1], "c", 1) != 1) return 3;
    const timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char reply[128] = {};
    const ssize_t got = ::recv(fd, reply, sizeof reply - 1, 0);
    return got > 0 && std::strstr(reply, "pong") != nullptr ? 0 : 4;
  });
  char connected = 0;
  ASSERT_EQ(::read(to_parent[0], &connected, 1), 1);
  held.release();
  EXPECT_EQ(wait_for_child(child), 0) << daemon_->standard_error();
  EXPECT_THAT(daemon_->standard_error(), Not(HasSubstr("Shutdown command received")));
  ::close(to_parent[0]);
  ::close(to_parent[1]);
}

// Under the service unit's address families the daemon serves; where only
// AF_INET is allowed it cannot check anyone, and says so at start-up.
TEST(AddressFamilies, TheUnitsFamiliesServeAndInetAloneIsRefusedAtStartUp) {
  if (const std::string why = without_root(); !why.empty()) GTEST_SKIP() << why;
  {
    auto daemon = DaemonProcess::start({}, false, {ONLY_ADDRESS_FAMILIES_BINARY, "AF_INET", "--"});
    ASSERT_TRUE(daemon);
    EXPECT_EQ(daemon->wait_for_exit(), 1);
    EXPECT_EQ(daemon->standard_error(),
              "Error: cannot check which user a connection belongs to: Address family not "
              "supported by protocol (os error 97)\n");
  }
  auto daemon =
      DaemonProcess::start({}, true, {ONLY_ADDRESS_FAMILIES_BINARY, "AF_INET", "AF_NETLINK", "--"});
  ASSERT_TRUE(daemon);
  auto client = Client::connect();
  ASSERT_TRUE(client) << describe(client.error());
  EXPECT_TRUE(client->ping());
  EXPECT_EQ(count_of(daemon->log_lines(), "Refused connection"), 0u);
}

}  // namespace
}  // namespace marblecove::testing
