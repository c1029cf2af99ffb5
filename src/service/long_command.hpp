#pragma once

#include <atomic>

namespace marblecove::service {

// A worker's sign, to the thread that hands it new connections, that it is
// in a command that holds it for long: a ListKeys over a million keys walks
// them and writes its reply's text for a few hundred milliseconds, and a
// connection handed to the worker meanwhile waits all that time before its
// first command is read. The hand-off passes over a worker whose flag is up
// while another is free (see WorkerPool::next_context).
//
// Only a command known to be long raises the flag, and the batch of lines
// it came in lowers it: the commands of the hot path never touch it. Both
// are relaxed stores by the worker's own thread, on a flag that only the
// accepting thread reads; nothing orders it with the command's work, since
// a hand-off that reads it a moment late costs one connection a wait and
// nothing else.

// While it lives, the calling thread's long commands raise `flag`. A worker
// keeps one for its whole life; a thread without one raises nothing.
class ThreadLongCommandFlag {
 public:
  explicit ThreadLongCommandFlag(std::atomic<bool>& flag);
  ThreadLongCommandFlag(const ThreadLongCommandFlag&) = delete;
  ThreadLongCommandFlag& operator=(const ThreadLongCommandFlag&) = delete;
  ~ThreadLongCommandFlag();

 private:
  std::atomic<bool>* previous_;
};

// Raises the calling thread's flag, if it has one, until the end of the
// batch of lines that is being carried out (LongCommandBatch).
void mark_long_command() noexcept;

// Held while a batch of a connection's lines is carried out: lowers the
// flag at the batch's end when one of its commands raised it, so that the
// flag covers the reply's text as well as the command.
class LongCommandBatch {
 public:
  LongCommandBatch() = default;
  LongCommandBatch(const LongCommandBatch&) = delete;
  LongCommandBatch& operator=(const LongCommandBatch&) = delete;
  ~LongCommandBatch();
};

}  // namespace marblecove::service
