/*
 * Runs the daemon binary as a child process and lets tests watch and stop it. A start waits until
 * the port can be bound, prepares the arguments and environment, forks, and then polls until a
 * listening socket found in the kernel's TCP table is among the child's descriptors. The child's
 * standard error goes to a file in the scratch directory by default, and the log readers reread
 * that file from its beginning on every call. Start-up, the wait for exit and the destructor share
 * the pid and a flag telling whether its exit status was collected, so that a collected pid is not
 * signalled by the destructor.
 */
#include "e2e/daemon_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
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

// Moves this process into a network namespace of its own, before main()
// starts any thread (threads keep the namespace they were started in), so
// that the daemons it starts and the clients it runs meet only each other:
// other engineers' and other tests' daemons on the same port stay out of
// reach. Without the privilege to do so the process stays where it is, and
// daemon_listens() still makes sure the listener is the started daemon's.
const bool in_private_network = [] {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  return bring_loopback_up();
}();

// The inode of the socket listening on 127.0.0.1:`port`, if any, read from
// the kernel's table rather than by connecting (which the daemon would log).
std::optional<std::string> listener_inode(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  char wanted[32];
  // The table prints the address as a hexadecimal word in memory order, hence the reversed bytes
  // on a little-endian machine, but the port in host order: 56789 gives "0100007F:DDD5".
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    // The two queue sizes are joined by a colon, as are the timer's parts, so each pair reads as
    // one word and the inode is the tenth.
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    // 0A is the LISTEN state; accepted connections have the same local address and port and must
    // not match.
    if (local == wanted && state == "0A") return inode;
  }
  return std::nullopt;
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

}  // namespace

int listen_on_daemon_port() {
  if (!wait_until_port_free(DaemonProcess::port, 60s)) return -1;
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(DaemonProcess::port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Another program can take the port between the wait and this call, so bind can still fail here.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0) {
    ::close(listener);
    return -1;
  }
  return listener;
}

bool daemon_listens(pid_t pid, std::uint16_t port) {
  const auto inode = listener_inode(port);
  if (!inode) return false;
  const std::string wanted = "socket:[" + *inode + "]";
  // With an error code, a process that has already gone gives an empty listing, and so false,
  // instead of an exception.
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unreadable;
    // A descriptor closed since the listing yields an empty path, which does not match.
    if (std::filesystem::read_symlink(entry.path(), unreadable) == wanted) return true;
  }
  return false;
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
  if (wait_until_listening && !wait_until_port_free(port, 60s)) {
    ADD_FAILURE() << "port " << port << " stays taken";
    return nullptr;
  }
  std::unique_ptr<DaemonProcess> daemon(new DaemonProcess());
  const std::string stderr_path = standard_error_path.empty()
                                      ? (daemon->scratch_.path() / "stderr").string()
                                      : standard_error_path;
  const std::vector<std::string> variables = child_environment(environment);
  // These pointers, like those in argv, refer to strings owned by the vectors beside them, which
  // must stay unchanged until the exec. All of it is built before fork(), because the child of a
  // threaded process should not allocate memory.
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
    // Opened in the child because opening a FIFO for writing blocks until it has a reader; the
    // test itself is not held up.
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
  // Stored before any further return, so that the destructor ends the child when start-up fails.
  daemon->pid_ = pid;
  if (!wait_until_listening) return daemon;

  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!daemon_listens(pid, port)) {
    int status = 0;
    // Returns 0 while the child runs. A failed exec also ends up here, as exit status 127.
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
