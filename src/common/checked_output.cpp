#include "common/checked_output.hpp"

#include <cerrno>
#include <string>

namespace marblecove::tools {

namespace {

// errno of the stdio call that just failed; EIO when it left none. It is
// the C library's number, which on Windows is no system error number.
platform::OsError last_failure() {
  return platform::OsError::c_library(errno != 0 ? errno : EIO);
}

}  // namespace

void CheckedOutput::write(std::string_view text) {
  if (failure_ || text.empty()) return;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) failure_ = last_failure();
}

void CheckedOutput::flush() {
  if (failure_) return;
  errno = 0;
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) failure_ = last_failure();
}

std::optional<platform::OsError> CheckedOutput::finish() {
  flush();
  return failure_;
}

int finish_output(CheckedOutput& output, std::string_view program, int status) {
  const auto failure = output.finish();
  if (!failure) return status;
  const std::string report =
      std::string(program) + ": write error: " + platform::describe(*failure) + "\n";
  std::fwrite(report.data(), 1, report.size(), stderr);
  return exit_write_error;
}

}  // namespace marblecove::tools
