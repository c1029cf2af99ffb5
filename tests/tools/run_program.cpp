/*
 * Runs a program as a child process, collects its exit status and output, and picks fields out of
 * CSV text. The child writes to files instead of pipes, so a large output cannot block it while
 * the parent only polls for its end. Those files are read before the scratch directory is removed
 * on return.
 */
#include "tools/run_program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "support/temp_directory.hpp"

namespace marblecove::testing {

namespace {

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace

ProgramRun run_program(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& standard_output, const std::string& standard_input) {
  ScratchDirectory scratch;
  const std::string out_path =
      standard_output.empty() ? (scratch.path() / "out").string() : standard_output;
  const std::string err_path = (scratch.path() / "err").string();
  // The pointers refer to the caller's strings, which outlive the call, and execv needs the
  // closing null pointer.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  // If execv fails, _exit ends the child with 127 without running destructors, which would remove
  // the scratch directory the parent still uses.
  if (pid == 0) {
    const int in = ::open(standard_input.empty() ? "/dev/null" : standard_input.c_str(), O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ProgramRun run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    int status = 0;
    // WNOHANG returns at once, leaving room to check the deadline. Death by a signal leaves the
    // status empty.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A file named by the caller is not read back; /dev/full, for one, would supply zero bytes
  // without end.
  if (standard_output.empty()) run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}

std::map<std::string, std::string> first_csv_row(const std::string& out) {
  std::istringstream lines(out);
  std::string header;
  std::string row;
  std::getline(lines, header);
  std::getline(lines, row);
  std::map<std::string, std::string> fields;
  std::istringstream names(header);
  std::istringstream values(row);
  // Names and values are paired by position until either line runs out: "test,requests" over
  // "ping,7" gives test=ping and requests=7. Empty output gives an empty map.
  for (std::string name, value; std::getline(names, name, ',') && std::getline(values, value, ',');)
    fields[name] = value;
  return fields;
}

}  // namespace marblecove::testing
