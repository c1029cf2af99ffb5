#include "e2e/daemon_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace marblecove::testing {

namespace {

using namespace std::chrono_literals;

// Brings the loopback interface of the current network namespace up.
bool bring_loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  // The flags were read first so that setting IFF_UP keeps the others; if that read failed, the
  // write below is skipped.
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

// One line of a uid_map or gid_map: `id` inside is `id` outside.
std::string id_map_line(unsigned id) {
  return std::to_string(id) + " " + std::to_string(id) + " 1";
}

// Writes `text` to the file `path` of /proc, as one write.
bool write_proc_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// Enters a user namespace of its own in which this process keeps its own uid
// and gid (mapped to themselves), with a network namespace that it owns, and
// then drops the capabilities the new user namespace gave it once the
// loopback interface is up: the tests go on as the ordinary user they were
// started as, and files the user cannot read stay unreadable to them.
bool enter_user_and_network_namespace() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
  if (!write_proc_file("/proc/self/uid_map", id_map_line(uid)) ||
      !write_proc_file("/proc/self/setgroups", "deny") ||
      !write_proc_file("/proc/self/gid_map", id_map_line(gid)) || !bring_loopback_up()) {
    return false;
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
  return ::syscall(SYS_capset, &header, none) == 0;
}

// Moves this process into a network namespace of its own, before main()
// starts any thread (threads keep the namespace they were started in), so
// that the daemons it starts and the clients it runs meet only each other:
// other engineers' and other tests' daemons, and the user's own daemon, on
// the same port stay out of reach. Root enters a network namespace alone;
// any other user enters one inside a user namespace of their own (as
// `unshare -rn` does, but keeping their uid). Without either the process
// stays where it is, daemon_listens() still makes sure the listener is the
// started daemon's, and a port held by another program skips the tests.
const bool in_private_network = [] {
  if (::geteuid() == 0) return ::unshare(CLONE_NEWNET) == 0 && bring_loopback_up();
  return enter_user_and_network_namespace();
}();

// The socket listening on 127.0.0.1:`port`, if any, read from the kernel's
// table rather than by connecting (which the daemon would log).
struct Listener {
  std::string inode;
  std::string uid;
};

std::optional<Listener> find_listener(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (local == wanted && state == "0A") return Listener{inode, uid};
  }
  return std::nullopt;
}

std::optional<std::string> listener_inode(std::uint16_t port) {
  const auto listener = find_listener(port);
  if (!listener) return std::nullopt;
  return listener->inode;
}

// True when the process `pid` holds the socket of inode `inode`.
bool holds_socket(const std::string& pid, const std::string& inode) {
  const std::string wanted = "socket:[" + inode + "]";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/fd", error)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry.path(), unreadable) == wanted) return true;
  }
  return false;
}

// Binds without listening and closes again, so the port stays free; the answer holds only for that
// moment.
bool can_bind(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

std::vector<std::string> child_environment(const DaemonProcess::Environment& changes) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const auto equals = text.find('=');
    // Splits at the first equals sign, so "A=b=c" gives the name A and the value "b=c"; an entry
    // without one is dropped.
    if (equals != std::string_view::npos) {
      variables[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
    }
  }
  // Erased before the changes are applied, so a value the caller gives for either variable
  // survives.
  variables.erase("MARBLECOVE_LOG");
  variables.erase("MARBLECOVE_LOG_STYLE");
  for (const auto& [name, value] : changes) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
  return result;
}

// How long a test waits for the daemon of the test before it to let go of
// the port: that daemon has been killed or has exited, so its socket closes
// at once; only a port held by a program outside the tests takes longer.
constexpr auto port_wait = 10s;

// Where the tests share the network with other programs, a port that one of
// those holds skips every test of the process, with one line naming the
// holder, instead of failing each test after a wait.
class PortHeldElsewhere : public ::testing::Environment {
 public:
  void SetUp() override {
    if (in_private_network || can_bind(DaemonProcess::port)) return;
    GTEST_SKIP() << "port " << DaemonProcess::port << " is held by "
                 << port_holder(DaemonProcess::port)
                 << ", and no network namespace of its own could be made for the tests";
  }
};

[[maybe_unused]] const auto* const port_check =
    ::testing::AddGlobalTestEnvironment(new PortHeldElsewhere);

}  // namespace

int listen_on_daemon_port() {
  if (!wait_until_port_free(DaemonProcess::port, port_wait)) return -1;
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(DaemonProcess::port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0) {
    ::close(listener);
    return -1;
  }
  return listener;
}

bool daemon_listens(pid_t pid, std::uint16_t port) {
  const auto inode = listener_inode(port);
  return inode && holds_socket(std::to_string(pid), *inode);
}

std::string port_holder(std::uint16_t port) {
  const auto listener = find_listener(port);
  if (!listener) return "a socket that does not listen (yet)";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (!holds_socket(pid, listener->inode)) continue;
    std::ifstream comm_file(entry.path() / "comm");
    std::string comm;
    std::getline(comm_file, comm);
    return "process " + pid + " (" + comm + ")";
  }
  // Another user's descriptors are not for this user to read.
  return "a process of uid " + listener->uid;
}

bool runs_in_private_network() {
  return in_private_network;
}

bool wait_until_port_free(std::uint16_t port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!can_bind(port)) {
    // Checked only after a failed try, so even a zero limit makes one attempt.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::unique_ptr<DaemonProcess> DaemonProcess::start(const Environment& environment,
                                                    bool wait_until_listening,
                                                    const std::vector<std::string>& launcher,
                                                    const std::string& standard_error_path) {
  if (wait_until_listening && !wait_until_port_free(port, port_wait)) {
    ADD_FAILURE() << "port " << port << " stays taken by " << port_holder(port);
    return nullptr;
  }
  std::unique_ptr<DaemonProcess> daemon(new DaemonProcess());
  const std::string stderr_path = standard_error_path.empty()
                                      ? (daemon->scratch_.path() / "stderr").string()
                                      : standard_error_path;
  const std::vector<std::string> variables = child_environment(environment);
  std::vector<char*> envp;
  for (const auto& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  std::vector<std::string> command = launcher;
  command.push_back(MARBLECOVED_BINARY);
  std::vector<char*> argv;
  for (auto& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int err = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, STDERR_FILENO);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    // The daemon starts with its three standard descriptors only, as from a
    // shell (not with whatever the test runner left open), so that a
    // descriptor limit means the same to it in a test.
    ::close_range(STDERR_FILENO + 1, ~0U, 0);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  daemon->pid_ = pid;
  if (!wait_until_listening) return daemon;

  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!daemon_listens(pid, port)) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      daemon->reaped_ = true;
      ADD_FAILURE() << "the daemon exited at start-up: " << daemon->standard_error();
      return nullptr;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the daemon does not listen";
      return nullptr;
    }
    std::this_thread::sleep_for(5ms);
  }
  return daemon;
}

DaemonProcess::~DaemonProcess() {
  // A pid of -1 must not reach kill(), which would signal every process it may. An exited but
  // uncollected child keeps its pid, so the signal cannot hit a stranger.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void DaemonProcess::interrupt() {
  ::kill(pid_, SIGINT);
}

// The status can be collected only once: a further call after that finds no child, waits out the
// limit and returns nothing.
std::optional<int> DaemonProcess::wait_for_exit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

std::string DaemonProcess::standard_error() const {
  // A file the child has not created yet reads as empty text.
  std::ifstream file(scratch_.path() / "stderr", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

bool DaemonProcess::wait_for_standard_error(std::string_view text,
                                            std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // The watch cannot be added while the file does not exist; the capped wait below then still
  // leads to regular rereads.
  if (watch >= 0) ::inotify_add_watch(watch, (scratch_.path() / "stderr").c_str(), IN_MODIFY);
  bool found = false;
  for (;;) {
    // Checked after the watch is in place, so no write goes unnoticed.
    if (standard_error().find(text) != std::string::npos) {
      found = true;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (watch < 0) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    // Waits at most 100 ms at a time: with 3000 ms left it waits 100, with 40 left it waits 40.
    pollfd ready{watch, POLLIN, 0};
    ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    // Pending events are drained before the text is read again; left queued, they would make every
    // later poll return at once.
    char events[4096];
    while (::read(watch, events, sizeof events) > 0) {
    }
  }
  if (watch >= 0) ::close(watch);
  return found;
}

std::vector<std::string> DaemonProcess::log_lines() const {
  std::vector<std::string> lines;
  std::istringstream text(standard_error());
  // A last line still without its newline is included, and empty text gives no lines.
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

}  // namespace marblecove::testing
