#include "platform/thread_exit.hpp"

#include "platform/windows/win32.hpp"

namespace marblecove::platform {

namespace {

struct Cleanup {
  void (*cleanup)(void*);
  void* object;
  Cleanup* next;
};

// Called by the system as a thread ends, with the thread's list, newest
// first. Runs outside the emulated thread-local storage.
void WINAPI run_cleanups(void* head) {
  for (auto* entry = static_cast<Cleanup*>(head); entry != nullptr;) {
    Cleanup* next = entry->next;
    entry->cleanup(entry->object);
    delete entry;
    entry = next;
  }
}

DWORD cleanup_slot() {
  static const DWORD slot = ::FlsAlloc(&run_cleanups);
  return slot;
}

}  // namespace

void at_thread_exit(void (*cleanup)(void*), void* object) {
  const DWORD slot = cleanup_slot();
  if (slot == FLS_OUT_OF_INDEXES) return;  // the object lives on with the process
  auto* head = static_cast<Cleanup*>(::FlsGetValue(slot));
  ::FlsSetValue(slot, new Cleanup{cleanup, object, head});
}

}  // namespace marblecove::platform
