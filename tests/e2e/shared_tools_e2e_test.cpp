// marblecove put, cat and orphans against the real daemon on its fixed port.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>

#include "client/reply_checks.hpp"
#include "e2e/daemon_process.hpp"
#include "support/temp_directory.hpp"
#include "tools/run_program.hpp"

namespace marblecove::testing {
namespace {

ProgramRun cli(const std::vector<std::string>& arguments, const std::string& input = {}) {
  return run_program(MARBLECOVE_CLI_BINARY, arguments, {}, input);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Bytes that text handling would change: NUL, CR LF, every byte value.
std::string awkward_bytes(std::size_t size) {
  std::string bytes = std::string("\0\r\n\x1a\xff", 5);
  while (bytes.size() < size) bytes.push_back(static_cast<char>(bytes.size() * 7 % 251));
  return bytes;
}

class SharedToolsAgainstDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon_ = DaemonProcess::start({{"TMPDIR", tmpdir_.path().string()}});
    ASSERT_TRUE(daemon_);
  }

  ScratchDirectory tmpdir_;
  ScratchDirectory work_;
  std::unique_ptr<DaemonProcess> daemon_;
};

TEST_F(SharedToolsAgainstDaemon, PutAndCatCarryTheBytesUnchanged) {
  struct Case {
    const char* name;
    std::string bytes;
    bool from_standard_input;
  };
  const Case cases[] = {
      {"file", awkward_bytes(300'000), false},
      {"empty file", "", false},
      {"standard input", awkward_bytes(200'000), true},
      {"empty standard input", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path input = work_.path() / "input";
    write_file(input, c.bytes);
    const ProgramRun put =
        c.from_standard_input ? cli({"put", "-"}, input.string()) : cli({"put", input.string()});
    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_EQ(put.err, "");
    ASSERT_TRUE(put.out.ends_with('\n'));
    const std::string key = put.out.substr(0, put.out.size() - 1);
    ASSERT_TRUE(is_daemon_key(key)) << put.out;
    EXPECT_EQ(read_file(tmpdir_.path() / ("marblecove_" + key)), c.bytes);
    const ProgramRun cat = cli({"cat", key});
    EXPECT_EQ(cat.status, 0) << cat.err;
    EXPECT_EQ(cat.out, c.bytes);
  }
}

// A reader that stops early (`marblecove cat KEY | head -c 10`) ends the CLI
// as it ends coreutils' cat: by SIGPIPE, with nothing on standard error, so
// the shell sees 128 + 13. Where the caller left SIGPIPE ignored, the closed
// pipe is a failed write instead: reported, status 4. env sets the
// disposition either way, whatever ctest left.
TEST_F(SharedToolsAgainstDaemon, AClosedPipeEndsCatBySigpipeQuietly) {
  const std::filesystem::path input = work_.path() / "input";
  write_file(input, awkward_bytes(4 << 20));  // far more than a pipe holds
  const ProgramRun put = cli({"put", input.string()});
  ASSERT_EQ(put.status, 0) << put.err;
  const std::string key = put.out.substr(0, put.out.size() - 1);
  struct Case {
    const char* disposition;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"--default-signal=PIPE", 128 + SIGPIPE, ""},
      {"--ignore-signal=PIPE", 4, "marblecove: write error: Broken pipe (os error 32)\n"},
  };
  const std::string err = (work_.path() / "err").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disposition);
    // pipefail: the pipeline's status is the CLI's, not head's.
    const ProgramRun pipeline = run_program(
        "/bin/bash", {"-c", "set -o pipefail; env \"$0\" \"$1\" cat \"$2\" 2>\"$3\" | head -c 10",
                      c.disposition, MARBLECOVE_CLI_BINARY, key, err});
    EXPECT_EQ(pipeline.status, c.status) << pipeline.err;
    EXPECT_EQ(pipeline.out.size(), 10u);
    EXPECT_EQ(read_file(err), c.err);
  }
}

TEST_F(SharedToolsAgainstDaemon, FailuresExitWithTheirStatusAndLeaveNoKey) {
  const std::string unknown = "0f8fad5b-d9cb-469f-a165-70867728950e";
  for (const std::string& key : {unknown, std::string()}) {
    SCOPED_TRACE("cat '" + key + "'");
    const ProgramRun missing_key = cli({"cat", key});
    EXPECT_EQ(missing_key.status, 1);
    EXPECT_EQ(missing_key.err, "marblecove: key not found: " + key + "\n") << "one wording";
  }

  const std::string absent = (work_.path() / "absent").string();
  const ProgramRun missing_file = cli({"put", absent});
  EXPECT_EQ(missing_file.status, 5);
  EXPECT_EQ(missing_file.err,
            "marblecove: cannot read " + absent + ": No such file or directory (os error 2)\n");
  EXPECT_EQ(cli({"list"}).out, "") << "nothing was reserved";

  // A link planted at a recorded path is never followed.
  const ProgramRun reserve = cli({"reserve"});
  const std::string key = reserve.out.substr(0, reserve.out.find('\t'));
  const std::filesystem::path path = tmpdir_.path() / ("marblecove_" + key);
  write_file(work_.path() / "secret", "secret");
  std::filesystem::create_symlink(work_.path() / "secret", path);
  const ProgramRun linked = cli({"cat", key});
  EXPECT_EQ(linked.status, 5);
  EXPECT_EQ(linked.out, "");
  EXPECT_EQ(linked.err, "marblecove: cannot open the shared file " + path.string() +
                            ": Too many levels of symbolic links (os error 40)\n");

  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  const ProgramRun directory = cli({"cat", key});
  EXPECT_EQ(directory.status, 5);
  EXPECT_EQ(directory.err,
            "marblecove: cannot open the shared file " + path.string() + ": not a regular file\n");
}

// A key that cannot be written out is known to nobody: put deletes it again
// instead of leaving its file until the daemon stops.
TEST_F(SharedToolsAgainstDaemon, PutWhoseKeyCannotBeWrittenLeavesNoKey) {
  const std::filesystem::path input = work_.path() / "input";
  write_file(input, awkward_bytes(100'000));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"put", input.string()}, {"put", "-"}}) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const ProgramRun run =
        run_program(MARBLECOVE_CLI_BINARY, arguments, "/dev/full", input.string());
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.err, "marblecove: write error: No space left on device (os error 28)\n");
    EXPECT_EQ(cli({"list"}).out, "");
    EXPECT_TRUE(std::filesystem::is_empty(tmpdir_.path())) << "the file is deleted with its key";
  }
}

// A put whose file cannot be created (the daemon's temporary directory is
// gone) deletes the key it was given: it stayed recorded, naming nothing.
TEST_F(SharedToolsAgainstDaemon, PutWhoseFileCannotBeCreatedLeavesNoKey) {
  const std::filesystem::path input = work_.path() / "input";
  write_file(input, awkward_bytes(1000));
  std::filesystem::remove(tmpdir_.path());
  for (const std::string& name : {input.string(), std::string("-")}) {
    SCOPED_TRACE(name);
    const ProgramRun put = cli({"put", name}, input.string());
    EXPECT_EQ(put.status, 5);
    EXPECT_EQ(put.out, "");
    EXPECT_THAT(put.err, ::testing::MatchesRegex("marblecove: cannot create the reserved file .*/"
                                                 "marblecove_[-0-9a-f]+: No such file or "
                                                 "directory \\(os error 2\\)\n"));
    EXPECT_EQ(cli({"list"}).out, "") << "the key is deleted again";
  }
  std::filesystem::create_directory(tmpdir_.path());
}

// On a full file system the copy fails at creation, with the system's
// error, instead of a SIGBUS at a write into the mapping, and no key stays.
// The CLI runs in a mount namespace of its own where a 1 MiB tmpfs covers
// the daemon's directory, so that nothing outside the test fills up.
TEST_F(SharedToolsAgainstDaemon, PutOnAFullFileSystemFailsAtCreationAndLeavesNoKey) {
  if (run_program("/usr/bin/unshare", {"-m", "true"}).status != 0) {
    GTEST_SKIP() << "needs a mount namespace (root)";
  }
  const std::filesystem::path input = work_.path() / "input";
  write_file(input, std::string(2 << 20, 'x'));
  const ProgramRun put =
      run_program("/usr/bin/unshare",
                  {"-m", "--propagation", "private", "sh", "-c",
                   R"(mount -t tmpfs -o size=1m marblecove-test "$0" && exec "$1" put "$2")",
                   tmpdir_.path().string(), MARBLECOVE_CLI_BINARY, input.string()});
  EXPECT_EQ(put.status, 5);
  EXPECT_EQ(put.out, "");
  EXPECT_THAT(put.err, ::testing::MatchesRegex("marblecove: cannot create the reserved file .*/"
                                               "marblecove_[-0-9a-f]+: No space left on device "
                                               "\\(os error 28\\)\n"));
  EXPECT_EQ(cli({"list"}).out, "") << "the key is deleted again";
}

TEST_F(SharedToolsAgainstDaemon, OrphansAreTheUnrecordedRegularFilesNamedLikeReservedOnes) {
  const ProgramRun put = cli({"put", "-"});
  ASSERT_EQ(put.status, 0) << put.err;
  const std::filesystem::path recorded =
      tmpdir_.path() / ("marblecove_" + put.out.substr(0, put.out.size() - 1));
  const auto named = [&](std::string_view key) {
    return tmpdir_.path() / ("marblecove_" + std::string(key));
  };
  const std::filesystem::path orphan = named("0f8fad5b-d9cb-469f-a165-70867728950e");
  write_file(orphan, "12345");
  const std::filesystem::path second = named("1f8fad5b-d9cb-469f-a165-70867728950e");
  write_file(second, "");
  // Named like reserved files but not regular files, or not named like them:
  // never listed, never touched.
  const std::filesystem::path target = work_.path() / "target";
  write_file(target, "target");
  std::filesystem::create_symlink(target, named("2f8fad5b-d9cb-469f-a165-70867728950e"));
  std::filesystem::create_directory(named("3f8fad5b-d9cb-469f-a165-70867728950e"));
  ASSERT_EQ(::mkfifo(named("4f8fad5b-d9cb-469f-a165-70867728950e").c_str(), 0600), 0);
  write_file(named("0F8FAD5B-D9CB-469F-A165-70867728950E"), "upper case");
  write_file(named("not-a-key"), "x");
  write_file(tmpdir_.path() / "unrelated", "x");
  const auto entries = [&] {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(tmpdir_.path())) {
      found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  const auto before = entries();

  // The CLI finds the temporary directory as the daemon does, from its own
  // environment.
  const TmpdirOverride same_directory(tmpdir_.path().string());
  const std::string listing = "5\t" + orphan.string() + "\n0\t" + second.string() + "\n";
  const ProgramRun listed = cli({"orphans"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, listing);
  EXPECT_EQ(entries(), before) << "listing deletes nothing";

  write_file(work_.path() / orphan.filename(), "abc");
  const ProgramRun other = cli({"orphans", "--dir", work_.path().string()});
  EXPECT_EQ(other.out, "3\t" + (work_.path() / orphan.filename()).string() + "\n");

  const ProgramRun deleted = cli({"orphans", "--delete"});
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.out,
            "removed\t5\t" + orphan.string() + "\nremoved\t0\t" + second.string() + "\n")
      << "each line says what was done";
  auto expected = before;
  std::erase(expected, orphan);
  std::erase(expected, second);
  EXPECT_EQ(entries(), expected);
  EXPECT_EQ(read_file(target), "target");
  EXPECT_TRUE(std::filesystem::exists(recorded));
  EXPECT_EQ(cli({"orphans"}).out, "");
}

TEST_F(SharedToolsAgainstDaemon, OrphansRefusesWhenNoDaemonAnswers) {
  const std::filesystem::path orphan =
      tmpdir_.path() / "marblecove_0f8fad5b-d9cb-469f-a165-70867728950e";
  write_file(orphan, "kept");
  ASSERT_EQ(cli({"shutdown"}).status, 0);
  ASSERT_EQ(daemon_->wait_for_exit(), 0);
  const ProgramRun run = cli({"orphans", "--delete", "--dir", tmpdir_.path().string()});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, ::testing::StartsWith("marblecove: cannot connect to 127.0.0.1:56789: "));
  EXPECT_TRUE(std::filesystem::exists(orphan));
}

}  // namespace
}  // namespace marblecove::testing
