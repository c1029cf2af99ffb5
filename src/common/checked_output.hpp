#pragma once

#include <cstdio>
#include <optional>
#include <string_view>

#include "platform/os_error.hpp"

namespace marblecove::tools {

// The exit status of a tool whose results could not all be written.
inline constexpr int exit_write_error = 4;

// A stdio stream whose every write is checked. The first failure is kept, so
// that a tool finishes its work and then reports once that its output is
// incomplete, instead of claiming success for output that went nowhere.
class CheckedOutput {
 public:
  explicit CheckedOutput(std::FILE* stream) : stream_(stream) {}

  void write(std::string_view text);

  // Hands what was written so far to the system, so that a reader sees it now.
  void flush();

  // Whether a write or flush has failed: what follows would go nowhere.
  bool failed() const { return failure_.has_value(); }

  // Flushes the stream; the failure of the first write or of the flush, if any.
  std::optional<platform::OsError> finish();

 private:
  std::FILE* stream_;
  std::optional<platform::OsError> failure_;
};

// Finishes `output` and, when it failed, prints "{program}: write error:
// {description}" on standard error. The exit status to use: `status` when
// everything was written, exit_write_error otherwise.
int finish_output(CheckedOutput& output, std::string_view program, int status);

}  // namespace marblecove::tools
