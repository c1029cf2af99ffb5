#include "logging/held_lines.hpp"

#include <mutex>
#include <string>

#include "logging/queued_writes.hpp"
#include "logging/stderr_writer.hpp"

namespace marblecove::logging {

namespace {

using detail::LineStore;

// The holders with lines, as an intrusive list: registering costs no
// allocation. Lock order: the list, then a store, then standard error.
std::mutex& stores_lock() {
  static std::mutex lock;
  return lock;
}
LineStore* first_store = nullptr;

void register_store(LineStore& store) {
  std::lock_guard lock(stores_lock());
  store.next = first_store;
  if (first_store != nullptr) first_store->previous = &store;
  first_store = &store;
  store.registered = true;
}

void unregister_store(LineStore& store) {
  std::lock_guard lock(stores_lock());
  if (store.previous != nullptr) store.previous->next = store.next;
  if (store.next != nullptr) store.next->previous = store.previous;
  if (first_store == &store) first_store = store.next;
  store.registered = false;
}

constexpr std::size_t retained_capacity = std::size_t{1} << 20;

// Writes and forgets the store's lines; the caller holds the store's mutex.
void write_store(LineStore& store) noexcept {
  if (store.lines.empty()) return;
  // A failed write drops the lines: there is nowhere left to report it.
  write_to_stderr(store.lines, store.coloured);
  // A holder that lasts across passes of a loop keeps its buffer, unless a
  // burst of lines made it large.
  if (store.lines.capacity() > retained_capacity) {
    std::string().swap(store.lines);
  } else {
    store.lines.clear();
  }
}

// The store of the calling thread's outermost holder, if any. A plain
// pointer: thread-local objects with destructors are not safe on every
// platform the daemon runs on.
thread_local LineStore* thread_store = nullptr;

}  // namespace

HoldLines::HoldLines() noexcept : outermost_(thread_store == nullptr) {
  if (outermost_) thread_store = &store_;
}

HoldLines::HoldLines(FirstLineHook hook) noexcept : HoldLines() {
  store_.on_first_line = hook.call;
  store_.hook_context = hook.context;
}

HoldLines::HoldLines(FirstLineHook hook, FullHook full) noexcept : HoldLines(hook) {
  store_.on_full = full.call;
  store_.full_at = full.at_bytes;
}

void HoldLines::write_now() noexcept {
  if (!outermost_) return;
  std::lock_guard lock(store_.mutex);
  write_store(store_);
}

bool HoldLines::take(std::string& spare, bool& coloured) noexcept {
  if (!outermost_) return false;
  std::lock_guard lock(store_.mutex);
  if (store_.lines.empty()) return false;
  spare.clear();
  store_.lines.swap(spare);
  coloured = store_.coloured;
  return true;
}

HoldLines::~HoldLines() {
  if (!outermost_) return;
  thread_store = nullptr;
  {
    std::lock_guard lock(store_.mutex);
    write_store(store_);
  }
  if (store_.registered) unregister_store(store_);
}

bool holds_lines() noexcept {
  LineStore* store = thread_store;
  // A store is registered by its own thread with its first line: one that
  // is not has never held any. Its lines are read under its mutex, which
  // write_held_lines() may hold from another thread.
  if (store == nullptr || !store->registered) return false;
  std::lock_guard lock(store->mutex);
  return !store->lines.empty();
}

void write_held_lines() noexcept {
  // Lines handed over were held before those still held.
  write_queued_lines();
  std::lock_guard lock(stores_lock());
  for (LineStore* store = first_store; store != nullptr; store = store->next) {
    std::lock_guard store_lock(store->mutex);
    write_store(*store);
  }
}

bool detail::hold_line(std::string_view line, bool coloured) {
  LineStore* store = thread_store;
  if (store == nullptr) return false;
  if (!store->registered) register_store(*store);
  bool first = false;
  bool full = false;
  {
    std::lock_guard lock(store->mutex);
    first = store->lines.empty();
    store->coloured = coloured;
    store->lines.append(line);
    full = store->on_full != nullptr && store->lines.size() >= store->full_at;
  }
  if (first && store->on_first_line != nullptr) store->on_first_line(store->hook_context);
  if (full) store->on_full(store->hook_context);
  return true;
}

}  // namespace marblecove::logging
