/*
 * Takes snapshots of a process's memory, CPU time and socket count from its directory under /proc.
 * Each reader gets its path from one shared helper and opens the entry afresh, so calls share no
 * state. An entry that cannot be opened, or lacks the expected field, gives nullopt.
 */
#include "stress/process_stats.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace marblecove::stress {

namespace {

std::filesystem::path proc_entry(pid_t pid, const char* name) {
  return std::filesystem::path("/proc") / std::to_string(pid) / name;
}

}  // namespace

std::optional<std::size_t> resident_kib(pid_t pid) {
  std::ifstream status(proc_entry(pid, "status"));
  for (std::string line; std::getline(status, line);) {
    // The prefix is six characters long; stoul skips the blanks and stops at the unit, so "VmRSS:
    // 5120 kB" gives 5120.
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  }
  return std::nullopt;
}

std::optional<double> cpu_seconds(pid_t pid) {
  std::ifstream stat(proc_entry(pid, "stat"));
  std::string text;
  if (!std::getline(stat, text)) return std::nullopt;
  // The command name may hold spaces; the fields after it start past its ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // utime and stime are fields 14 and 15; the state (field 3) comes first here.
  for (int number = 3; number < 14; ++number) fields >> field;
  unsigned long long user = 0, system = 0;
  if (!(fields >> user >> system)) return std::nullopt;
  // Both times are in clock ticks: 250 ticks at 100 per second make 2.5 s.
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::optional<std::size_t> open_sockets(pid_t pid) {
  std::error_code error;
  std::filesystem::directory_iterator entries(proc_entry(pid, "fd"), error);
  if (error) return std::nullopt;
  std::size_t count = 0;
  for (const auto& entry : entries) {
    // A descriptor may close between the listing and this read; it is then skipped.
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().starts_with("socket:")) ++count;
  }
  return count;
}

}  // namespace marblecove::stress
