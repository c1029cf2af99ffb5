#include "service/long_command.hpp"

namespace marblecove::service {

namespace {

thread_local constinit std::atomic<bool>* thread_flag = nullptr;
// Whether a command of the current batch raised the flag: only then does the
// batch's end store to it, so that a batch of short commands never writes the
// cache line that the accepting thread reads.
thread_local constinit bool raised = false;

}  // namespace

ThreadLongCommandFlag::ThreadLongCommandFlag(std::atomic<bool>& flag) : previous_(thread_flag) {
  thread_flag = &flag;
}

ThreadLongCommandFlag::~ThreadLongCommandFlag() {
  thread_flag = previous_;
}

void mark_long_command() noexcept {
  if (thread_flag == nullptr || raised) return;
  thread_flag->store(true, std::memory_order_relaxed);
  raised = true;
}

LongCommandBatch::~LongCommandBatch() {
  if (!raised) return;
  raised = false;
  if (thread_flag != nullptr) thread_flag->store(false, std::memory_order_relaxed);
}

}  // namespace marblecove::service
