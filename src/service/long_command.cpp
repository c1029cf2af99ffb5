#include "service/long_command.hpp"

#include <utility>

namespace marblecove::service {

namespace {

thread_local constinit std::atomic<bool>* thread_flag = nullptr;
// Whether a command of the batch being carried out raised the flag, for the
// hold that follows the batch to take over.
thread_local constinit bool raised_in_batch = false;
// The connections of this thread that hold the flag up.
thread_local constinit unsigned holders = 0;

}  // namespace

ThreadLongCommandFlag::ThreadLongCommandFlag(std::atomic<bool>& flag) : previous_(thread_flag) {
  thread_flag = &flag;
}

ThreadLongCommandFlag::~ThreadLongCommandFlag() {
  thread_flag = previous_;
}

void mark_long_command() noexcept {
  if (raised_in_batch) return;
  raised_in_batch = true;
  if (holders++ == 0 && thread_flag != nullptr) {
    thread_flag->store(true, std::memory_order_relaxed);
  }
}

LongCommandHold::LongCommandHold() noexcept : holds_(std::exchange(raised_in_batch, false)) {}

void LongCommandHold::end() noexcept {
  if (!holds_) return;
  holds_ = false;
  if (--holders == 0 && thread_flag != nullptr) {
    thread_flag->store(false, std::memory_order_relaxed);
  }
}

}  // namespace marblecove::service
