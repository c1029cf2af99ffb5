#pragma once

#include <cstdio>
#include <cstdlib>

namespace marblecove::fuzz {

// Stops the run with a message naming the broken property; libFuzzer then
// saves the input that broke it as a crash file.
[[noreturn]] inline void fail(const char* property) {
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

}  // namespace marblecove::fuzz
