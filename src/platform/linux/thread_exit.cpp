#include "platform/thread_exit.hpp"

#include <utility>
#include <vector>

namespace marblecove::platform {

namespace {

// Destroyed by the C++ run time as the thread ends, running the cleanups in
// the reverse order of registration.
struct ThreadExitList {
  std::vector<std::pair<void (*)(void*), void*>> cleanups;

  ~ThreadExitList() {
    while (!cleanups.empty()) {
      auto [cleanup, object] = cleanups.back();
      cleanups.pop_back();
      cleanup(object);
    }
  }
};

}  // namespace

void at_thread_exit(void (*cleanup)(void*), void* object) {
  thread_local ThreadExitList list;
  list.cleanups.emplace_back(cleanup, object);
}

}  // namespace marblecove::platform
