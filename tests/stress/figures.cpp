/*
 * Reports figures one at a time within a process, holding one lock across both the console line
 * and the optional file line.
 */
#include "stress/figures.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>

namespace marblecove::stress {

void report_figure(std::string_view scenario, std::string_view figure) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::cout << "[figure] " << scenario << ": " << figure << std::endl;
  if (const char* path = std::getenv("MARBLECOVE_STRESS_FIGURES")) {
    // The temporary stream closes when this statement ends, still under the lock.
    std::ofstream(path, std::ios::app) << scenario << ": " << figure << '\n';
  }
}

}  // namespace marblecove::stress
