/*
 * Captures the calling thread's stack as text, one numbered line for each frame. Raw addresses
 * come from backtrace(), their symbol strings from backtrace_symbols(), and each string is then
 * shortened to a demangled name and its address.
 */
#include "platform/backtrace.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace marblecove::platform {

namespace {

constexpr int max_frames = 64;

// backtrace_symbols() gives "binary(mangled+0x1f) [0x55d0c3e4a1b2]"; the
// function is shown demangled when there is one, the whole entry otherwise.
std::string readable_frame(std::string_view entry) {
  const auto open = entry.find('(');
  const auto plus = entry.find('+', open);
  // An entry like "binary(+0x1f) [0x55d0]" has no name between the bracket and the plus, so it is
  // returned whole.
  if (open == std::string_view::npos || plus == std::string_view::npos || plus == open + 1) {
    return std::string(entry);
  }
  const std::string mangled(entry.substr(open + 1, plus - open - 1));
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
  // A C function's name does not demangle, so status is nonzero and the name is shown as it
  // stands.
  const std::string_view name = status == 0 ? std::string_view(demangled.get()) : mangled;
  const auto address = entry.rfind('[');
  return fmt::format("{} {}", name, address == std::string_view::npos ? "" : entry.substr(address));
}

}  // namespace

std::string capture_backtrace() {
  void* frames[max_frames];
  const int count = ::backtrace(frames, max_frames);
  if (count <= 0) return {};
  const std::unique_ptr<char*, decltype(&std::free)> entries(::backtrace_symbols(frames, count),
                                                             &std::free);
  std::string text;
  // Frame 0 is this function.
  for (int i = 1; i < count; ++i) {
    const std::string frame =
        entries ? readable_frame(entries.get()[i]) : fmt::format("[{}]", frames[i]);
    // Numbering starts at 0 for the caller, since i starts at 1.
    text += fmt::format("{:>4}: {}\n", i - 1, frame);
  }
  return text;
}

void prepare_backtrace() {
  // The first call loads the unwinder library.
  void* frame[1];
  ::backtrace(frame, 1);
}

}  // namespace marblecove::platform
