#include "platform/backtrace.hpp"

#include <fmt/format.h>

#include "platform/windows/win32.hpp"

namespace marblecove::platform {

namespace {

constexpr unsigned long max_frames = 62;  // the most CaptureStackBackTrace takes

}  // namespace

// Addresses only: naming functions would need the debug-help library and
// symbols that a release build does not ship.
std::string capture_backtrace() {
  void* frames[max_frames];
  const unsigned short count = ::RtlCaptureStackBackTrace(0, max_frames, frames, nullptr);
  std::string text;
  // Frame 0 is this function.
  for (unsigned short i = 1; i < count; ++i) {
    text += fmt::format("{:>4}: [{}]\n", i - 1, frames[i]);
  }
  return text;
}

void prepare_backtrace() {
  // Nothing to load: the capture is a call into the system's own library.
}

}  // namespace marblecove::platform
