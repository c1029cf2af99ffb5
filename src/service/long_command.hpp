#pragma once

#include <atomic>

namespace marblecove::service {

// A worker's sign, to the thread that hands it new connections, that it is
// busy with a command that holds it for long: a ListKeys over a million keys
// walks them and makes its reply's text for a hundred milliseconds or more,
// and a connection handed to the worker meanwhile waits for that before its
// first command is read. The hand-off passes over a worker whose flag is up
// while another is free (see WorkerPool::next_context).
//
// Only a command known to be long raises the flag, and it stays up until
// the reply of the connection that ran it is written and its buffer given
// back: freeing the tens of megabytes of a large reply takes milliseconds,
// in which a client that walks back to back has its next ListKeys waiting,
// and a connection handed over then would wait for that walk too. Commands
// of the hot path never touch it. It is written by the worker's own thread
// only, with relaxed stores, and read by the accepting thread only; nothing
// orders it with the command's work, since a hand-off that reads it a
// moment late costs one connection a wait and nothing else.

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

// Raises the calling thread's flag, if it has one, for the long command
// that calls it; the LongCommandHold made after the command's batch of
// lines keeps it up.
void mark_long_command() noexcept;

// Made by a connection right after it has carried out a batch of lines, and
// ended once that batch's replies are written: when a command of the batch
// raised the flag, it goes down then (or when the hold is destroyed first),
// unless another connection of the thread holds it up too.
class LongCommandHold {
 public:
  LongCommandHold() noexcept;
  LongCommandHold(const LongCommandHold&) = delete;
  LongCommandHold& operator=(const LongCommandHold&) = delete;
  ~LongCommandHold() { end(); }

  void end() noexcept;

 private:
  bool holds_;
};

}  // namespace marblecove::service
