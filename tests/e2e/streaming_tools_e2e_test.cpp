// marblecove put and cat where data is large, slow, or changes under them:
// pipes larger than memory should allow, files in /proc, a file cut short
// while it is read, and the progress line on a terminal.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "client/reply_checks.hpp"
#include "e2e/daemon_process.hpp"
#include "support/temp_directory.hpp"
#include "support/wait_for.hpp"
#include "tools/run_program.hpp"

namespace marblecove::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

ProgramRun cli(const std::vector<std::string>& arguments) {
  return run_program(MARBLECOVE_CLI_BINARY, arguments);
}

ProgramRun shell(const std::string& script) {
  return run_program("/bin/sh", {"-c", script});
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// A file of `size` zero bytes (sparse where the file system allows).
void make_zero_file(const std::filesystem::path& path, std::uintmax_t size) {
  std::ofstream{path};
  std::filesystem::resize_file(path, size);
}

std::string key_of(const ProgramRun& put) {
  return put.out.ends_with('\n') ? put.out.substr(0, put.out.size() - 1) : put.out;
}

// The CLI as a child whose standard input or output is one end of a pipe
// held by the test; its status and peak resident memory once it ends.
class CliOnAPipe {
 public:
  enum class End { Input, Output };

  CliOnAPipe(const std::vector<std::string>& arguments, End end, const std::string& other_file) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    const int child_end = end == End::Input ? ends[0] : ends[1];
    pipe_ = end == End::Input ? ends[1] : ends[0];
    std::vector<std::string> argv_text{MARBLECOVE_CLI_BINARY};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argv_text) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int other = ::open(other_file.c_str(),
                               end == End::Input ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY, 0600);
      const int err = ::open(err_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(end == End::Input ? child_end : other, STDIN_FILENO);
      ::dup2(end == End::Input ? other : child_end, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(child_end);
  }

  ~CliOnAPipe() {
    close_pipe();
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  int pipe() const { return pipe_; }
  pid_t pid() const { return pid_; }
  void close_pipe() {
    if (pipe_ >= 0) ::close(std::exchange(pipe_, -1));
  }

  struct Ending {
    int wait_status = 0;
    long peak_resident_kib = 0;
    std::string err;
  };
  Ending wait() {
    Ending ending;
    rusage usage{};
    if (::wait4(pid_, &ending.wait_status, 0, &usage) == pid_) reaped_ = true;
    ending.peak_resident_kib = usage.ru_maxrss;
    ending.err = read_file(err_path());
    return ending;
  }

 private:
  std::filesystem::path err_path() const { return scratch_.path() / "err"; }

  ScratchDirectory scratch_;
  int pipe_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// The shared file's bytes so far, once one file is in `directory`; 0 before.
std::uintmax_t bytes_in_only_file(const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::directory_iterator entries(directory, error);
  if (error || entries == std::filesystem::directory_iterator()) return 0;
  return std::filesystem::file_size(entries->path(), error);
}

class StreamingToolsAgainstDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon_ = DaemonProcess::start({{"TMPDIR", tmpdir_.path().string()}});
    ASSERT_TRUE(daemon_);
  }

  std::filesystem::path path_of(const std::string& key) const {
    return tmpdir_.path() / ("marblecove_" + key);
  }

  // Feeds `piece` to a put that reads its standard input and waits until the
  // shared file holds it: the put then waits in a read of the pipe, mid-copy.
  ::testing::AssertionResult put_is_mid_copy(CliOnAPipe& put, const std::string& piece) const {
    if (put.pipe() < 0) return ::testing::AssertionFailure() << "put has no pipe";
    if (::write(put.pipe(), piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) {
      return ::testing::AssertionFailure() << "the first piece was not written whole";
    }
    if (!wait_for([&] { return bytes_in_only_file(tmpdir_.path()) == piece.size(); },
                  std::chrono::seconds(10))) {
      return ::testing::AssertionFailure() << "the shared file never held the first piece";
    }
    return ::testing::AssertionSuccess();
  }

  ScratchDirectory tmpdir_;
  ScratchDirectory work_;
  std::unique_ptr<DaemonProcess> daemon_;
};

// A pipe whose size is known only at its end goes through a fixed buffer:
// several hundred MiB pass in a few MiB of memory, and arrive whole.
TEST_F(StreamingToolsAgainstDaemon, PutOfALargePipeStreamsInBoundedMemory) {
  constexpr std::size_t mib = std::size_t{1} << 20;
  constexpr std::size_t pieces = 384;
  const std::filesystem::path out = work_.path() / "out";
  CliOnAPipe put({"put", "-"}, CliOnAPipe::End::Input, out.string());
  ASSERT_GE(put.pipe(), 0);
  std::string piece(mib, '\0');
  for (std::size_t i = 0; i < pieces; ++i) {
    // Every piece different, so that a lost or repeated one shows.
    std::fill(piece.begin(), piece.end(), static_cast<char>(i * 7 + 1));
    ASSERT_EQ(::write(put.pipe(), piece.data(), piece.size()), static_cast<ssize_t>(mib));
  }
  put.close_pipe();
  const auto ending = put.wait();
  ASSERT_TRUE(WIFEXITED(ending.wait_status) && WEXITSTATUS(ending.wait_status) == 0) << ending.err;
  EXPECT_EQ(ending.err, "");
  EXPECT_LE(ending.peak_resident_kib, 64 * 1024) << "peak resident memory in KiB";

  const std::string key = key_of({0, read_file(out), ""});
  ASSERT_TRUE(is_daemon_key(key)) << key;
  std::ifstream stored(path_of(key), std::ios::binary);
  std::string read_back(mib, '\0');
  for (std::size_t i = 0; i < pieces; ++i) {
    ASSERT_TRUE(stored.read(read_back.data(), static_cast<std::streamsize>(mib))) << i;
    ASSERT_EQ(read_back, std::string(mib, static_cast<char>(i * 7 + 1))) << "piece " << i;
  }
  EXPECT_EQ(stored.peek(), std::char_traits<char>::eof()) << "nothing after the input";
}

// A put stopped in the middle of its copy, by Ctrl+C, a kill's SIGTERM or a
// closed terminal's SIGHUP, deletes its key and its partial file and says
// so; it ended at once, leaving both until the daemon stopped.
TEST_F(StreamingToolsAgainstDaemon, PutStoppedMidCopyLeavesNoKeyAndNoFile) {
  constexpr std::size_t mib = std::size_t{1} << 20;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const std::filesystem::path out = work_.path() / "out";
    CliOnAPipe put({"put", "-"}, CliOnAPipe::End::Input, out.string());
    ASSERT_TRUE(put_is_mid_copy(put, std::string(mib, 'x')));
    ASSERT_EQ(::kill(put.pid(), signal), 0);
    const auto ending = put.wait();
    put.close_pipe();
    ASSERT_TRUE(WIFEXITED(ending.wait_status)) << "ended by the signal itself";
    EXPECT_EQ(WEXITSTATUS(ending.wait_status), 128 + signal);
    EXPECT_THAT(ending.err, ::testing::MatchesRegex(
                                "marblecove: stopped by SIG[A-Z]+; the key [-0-9a-f]+ and its "
                                "file are deleted\n"));
    EXPECT_THAT(ending.err, HasSubstr(sigabbrev_np(signal)));
    EXPECT_EQ(read_file(out), "") << "no key printed";
    EXPECT_EQ(cli({"list"}).out, "");
    EXPECT_TRUE(std::filesystem::is_empty(tmpdir_.path()));
  }
}

// The daemon deletes put's file while put still copies into it (another
// client's Delete of the key, the daemon's Ctrl+C clean-up): the open file
// lives on, but a key printed now would name nothing. put fails with a
// status of its own and prints no key.
TEST_F(StreamingToolsAgainstDaemon, PutWhoseFileIsDeletedDuringTheCopyPrintsNoKey) {
  constexpr std::size_t mib = std::size_t{1} << 20;
  for (const bool ctrl_c : {false, true}) {
    SCOPED_TRACE(ctrl_c ? "the daemon's Ctrl+C" : "a Delete of the key");
    if (!daemon_) daemon_ = DaemonProcess::start({{"TMPDIR", tmpdir_.path().string()}});
    ASSERT_TRUE(daemon_);
    const std::filesystem::path out = work_.path() / "out";
    CliOnAPipe put({"put", "-"}, CliOnAPipe::End::Input, out.string());
    const std::string piece(mib, 'x');
    ASSERT_TRUE(put_is_mid_copy(put, piece));
    if (ctrl_c) {
      daemon_->interrupt();
      ASSERT_EQ(daemon_->wait_for_exit(), 0);
      daemon_.reset();
    } else {
      const ProgramRun keys = cli({"list"});
      ASSERT_EQ(cli({"delete", key_of(keys)}).status, 0);
    }
    ASSERT_TRUE(std::filesystem::is_empty(tmpdir_.path()));
    ASSERT_EQ(::write(put.pipe(), piece.data(), piece.size()), static_cast<ssize_t>(mib));
    put.close_pipe();
    const auto ending = put.wait();
    ASSERT_TRUE(WIFEXITED(ending.wait_status));
    EXPECT_EQ(WEXITSTATUS(ending.wait_status), 8) << ending.err;
    EXPECT_THAT(ending.err, HasSubstr(" no longer names the file put wrote: "));
    EXPECT_EQ(read_file(out), "") << "no key printed";
  }
}

// Files in /proc say their size is 0 and have content: the copy goes to
// the end of the file, not to the size it claimed.
TEST_F(StreamingToolsAgainstDaemon, PutOfAProcFileStoresAllOfIt) {
  for (const char* file : {"/proc/filesystems", "/proc/self/status"}) {
    SCOPED_TRACE(file);
    const ProgramRun put = cli({"put", file});
    ASSERT_EQ(put.status, 0) << put.err;
    const ProgramRun cat = cli({"cat", key_of(put)});
    EXPECT_EQ(cat.status, 0) << cat.err;
    if (std::string_view(file) == "/proc/filesystems") {
      EXPECT_EQ(cat.out, read_file(file));
    } else {
      EXPECT_THAT(cat.out, HasSubstr("VmHWM:")) << "the status of the CLI that read it";
    }
    EXPECT_EQ(std::filesystem::file_size(path_of(key_of(put))), cat.out.size());
  }
}

// Another process cuts the file short while cat writes it to a slow
// reader: cat says so and fails, and neither dies of a signal nor blames
// its output.
TEST_F(StreamingToolsAgainstDaemon, CatOfAFileCutShortWhileItIsReadFailsCleanly) {
  constexpr std::size_t size = std::size_t{64} << 20;
  const std::filesystem::path input = work_.path() / "input";
  make_zero_file(input, size);
  const ProgramRun put = cli({"put", input.string()});
  ASSERT_EQ(put.status, 0) << put.err;

  CliOnAPipe cat({"cat", key_of(put)}, CliOnAPipe::End::Output, "/dev/null");
  ASSERT_GE(cat.pipe(), 0);
  char byte = 0;
  ASSERT_EQ(::read(cat.pipe(), &byte, 1), 1) << "cat has begun";
  // put sealed the file (0400): only root may cut it as it is, so an
  // ordinary user's process makes it writable first.
  std::filesystem::permissions(path_of(key_of(put)), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  std::filesystem::resize_file(path_of(key_of(put)), 4096);
  std::size_t received = 1;
  std::string buffer(1 << 16, '\0');
  for (ssize_t got; (got = ::read(cat.pipe(), buffer.data(), buffer.size())) > 0;) {
    received += static_cast<std::size_t>(got);
  }
  const auto ending = cat.wait();
  ASSERT_TRUE(WIFEXITED(ending.wait_status)) << "ended by signal " << WTERMSIG(ending.wait_status);
  EXPECT_EQ(WEXITSTATUS(ending.wait_status), 6);
  EXPECT_LT(received, size);
  EXPECT_THAT(ending.err, ::testing::MatchesRegex("marblecove: the shared file .* shrank while it "
                                                  "was read \\([0-9]+ of 67108864 bytes\\): "
                                                  "another process cut it short\n"));
  EXPECT_THAT(ending.err, Not(HasSubstr("write error")));
}

// cat reads the file, never maps it: a sparse file on a tmpfs stays sparse.
// The file lives on a tmpfs of the CLI's own mount namespace.
TEST_F(StreamingToolsAgainstDaemon, CatOfASparseFileAllocatesNothing) {
  if (run_program("/usr/bin/unshare", {"-m", "true"}).status != 0) {
    GTEST_SKIP() << "needs a mount namespace (root)";
  }
  const ProgramRun run =
      run_program("/usr/bin/unshare", {"-m", "--propagation", "private", "sh", "-c",
                                       R"(mount -t tmpfs -o size=32m marblecove-test "$0" || exit 9
          line=$("$1" reserve --create) || exit 9
          key=$(printf %s "$line" | cut -f1)
          path=$(printf %s "$line" | cut -f2)
          truncate -s 100M "$path" || exit 9
          "$1" cat "$key" | wc -c
          stat -c %b "$path")",
                                       tmpdir_.path().string(), MARBLECOVE_CLI_BINARY});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "104857600\n0\n") << "bytes written, then blocks allocated";
}

// The progress line is for a person at a terminal: under a pseudo-terminal
// a slow put or cat shows it, on a pipe or with --quiet it is absent. The
// input pauses, and the output's reader waits, longer than a redraw.
TEST_F(StreamingToolsAgainstDaemon, ProgressShowsOnATerminalOnly) {
  if (!std::filesystem::exists("/usr/bin/script")) GTEST_SKIP() << "needs script(1)";
  const std::filesystem::path input = work_.path() / "input";
  make_zero_file(input, 8 << 20);
  const ProgramRun stored = cli({"put", input.string()});
  ASSERT_EQ(stored.status, 0) << stored.err;
  const std::string cli_path = MARBLECOVE_CLI_BINARY;
  const std::string slow_put =
      "(head -c 1048576 /dev/zero; sleep 1; head -c 1048576 /dev/zero) | " + cli_path +
      " QUIET put - > /dev/null";
  const std::string slow_cat =
      cli_path + " QUIET cat " + key_of(stored) + " | (sleep 1; cat > /dev/null)";
  const auto with = [](std::string command, std::string_view quiet) {
    command.replace(command.find("QUIET"), 5, quiet);
    return command;
  };
  struct Case {
    std::string command;
    bool terminal;
    std::string progress;  // expected on the terminal; empty: nothing at all
  };
  const Case cases[] = {
      {with(slow_put, ""), true, "put: "},
      {with(slow_cat, ""), true, "cat: 1.0 MiB of 8.0 MiB (12%), "},
      {with(slow_put, "--quiet"), true, ""},
      {with(slow_cat, "--quiet"), true, ""},
      {with(slow_put, ""), false, ""},
      {with(slow_cat, ""), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + (c.terminal ? " on a terminal" : " on a pipe"));
    // script runs the command with a pseudo-terminal as its standard error
    // and copies what appears there to its own standard output.
    const ProgramRun run = c.terminal
                               ? run_program("/usr/bin/script", {"-qec", c.command, "/dev/null"})
                               : shell(c.command);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string& shown = c.terminal ? run.out : run.err;
    if (c.progress.empty()) {
      EXPECT_EQ(shown, "");
    } else {
      EXPECT_THAT(shown, HasSubstr("\r" + c.progress));
      EXPECT_THAT(shown, HasSubstr("/s"));
      EXPECT_TRUE(shown.ends_with("\r")) << "the line is erased: " << shown;
    }
  }
}

// cat with its output on the terminal that also shows its standard error
// writes the file's lines only: a progress line there landed among them.
// The reader of the typescript waits, so that the copy lasts longer than a
// redraw; the terminal turns each line feed into CR LF.
TEST_F(StreamingToolsAgainstDaemon, CatOnTheTerminalOfItsStandardErrorShowsOnlyTheFile) {
  if (!std::filesystem::exists("/usr/bin/script")) GTEST_SKIP() << "needs script(1)";
  const std::filesystem::path input = work_.path() / "lines";
  std::string lines;
  for (int line = 0; lines.size() < (std::size_t{4} << 20); ++line) {
    lines += "line " + std::to_string(line) + " of the file\n";
  }
  { std::ofstream(input, std::ios::binary) << lines; }
  const ProgramRun stored = cli({"put", input.string()});
  ASSERT_EQ(stored.status, 0) << stored.err;
  const std::string command = std::string(MARBLECOVE_CLI_BINARY) + " cat " + key_of(stored);
  const ProgramRun run = shell("/usr/bin/script -qec '" + command + "' /dev/null | (sleep 1; cat)");
  EXPECT_EQ(run.status, 0) << run.err;
  std::string on_terminal;
  for (const char byte : lines) {
    if (byte == '\n') on_terminal += '\r';
    on_terminal += byte;
  }
  EXPECT_TRUE(run.out == on_terminal)
      << "the typescript differs from the file; first 200 bytes: " << run.out.substr(0, 200);
  EXPECT_THAT(run.out, Not(HasSubstr("cat: ")));
}

}  // namespace
}  // namespace marblecove::testing
