#pragma once

#include <cstddef>
#include <cstdint>

// The lowest stack address that code built with
// -fsanitize-coverage=stack-depth has reached on this thread; libFuzzer's
// runtime defines it and every instrumented function lowers it on entry.
extern "C" __thread std::uintptr_t __sancov_lowest_stack;

namespace marblecove::fuzz {

// Measures how far below the caller's frame the stack grows while `run()`
// runs. Only functions built with the stack-depth probe are seen, which is
// every function of the project's libraries in the fuzz build.
template <typename Run>
std::size_t stack_bytes_used(Run&& run) {
  const auto top = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  __sancov_lowest_stack = UINTPTR_MAX;
  run();
  const std::uintptr_t lowest = __sancov_lowest_stack;
  return lowest < top ? top - lowest : 0;
}

}  // namespace marblecove::fuzz
