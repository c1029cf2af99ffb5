#pragma once

namespace marblecove::platform {

// Runs `cleanup(object)` when the calling thread ends. Per-thread caches use
// this instead of a thread_local object with a destructor: the Windows
// toolchain emulates thread-local storage and may free it before such
// destructors run, so they would touch freed memory. `cleanup` must not
// touch thread-local variables.
void at_thread_exit(void (*cleanup)(void*), void* object);

// The calling thread's own T, created on first use and destroyed when the
// thread ends. The thread-local slot holds only a pointer, which needs no
// destructor.
template <typename T>
T& thread_owned() {
  thread_local T* object = nullptr;
  if (object == nullptr) {
    object = new T();
    at_thread_exit([](void* owned) { delete static_cast<T*>(owned); }, object);
  }
  return *object;
}

}  // namespace marblecove::platform
