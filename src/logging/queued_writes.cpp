#include "logging/queued_writes.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "logging/stderr_writer.hpp"

namespace marblecove::logging {

namespace {

// Lock order: the batch, then the queue, then an owner's own (an owner is
// asked to take over under the queue's), then standard error.
struct Queue {
  std::mutex mutex;
  std::vector<QueuedWrite> writes;
  // Whether somebody has the writing task: a thread at it, or, while
  // `passed_to` is set, the owner it was passed to. Under `mutex`.
  bool writing = false;
  const QueuedWriteOwner* passed_to = nullptr;
  // Held from taking writes off the queue until they are written, so that
  // batches go out in the order they were taken, whoever writes them.
  std::mutex batch;
  // A batch's bytes joined, for more than one write: under `batch`.
  std::string joined;
};

// Made once and never destroyed: usable from any thread at any time,
// static destructors included.
Queue& queue() noexcept {
  static Queue* const instance = new Queue;
  return *instance;
}

// How many batches a writer writes before it passes the task on to the
// loop whose lines are the oldest waiting: enough that a burst costs few
// hand-overs, few enough that no loop is kept from its own connections for
// long.
constexpr int batches_per_turn = 4;

// A joined batch that grew for a burst of lines is not kept.
constexpr std::size_t retained_capacity = std::size_t{1} << 20;

// Writes `batch` in one write. `joined` is the buffer for more than one.
void write_batch(const std::vector<QueuedWrite>& batch, std::string& joined) noexcept {
  if (batch.size() == 1) {
    write_to_stderr(batch.front().bytes, batch.front().coloured);
    return;
  }
  // Every line of a process is written the same way: the first write's
  // colour stands for them all.
  try {
    joined.clear();
    for (const QueuedWrite& write : batch) joined += write.bytes;
    write_to_stderr(joined, batch.front().coloured);
  } catch (...) {
    // No memory to join them: one write each, still in order.
    for (const QueuedWrite& write : batch) write_to_stderr(write.bytes, write.coloured);
  }
  if (joined.capacity() > retained_capacity) std::string().swap(joined);
}

void tell_owner(QueuedWrite& write) noexcept {
  write.bytes.clear();
  write.owner->written(write.ticket, std::move(write.bytes));
}

// Takes what is queued, under the batch lock, and writes it, then tells
// its owners (who may hand over more); false when nothing was queued.
bool write_one_batch(Queue& q) noexcept {
  std::vector<QueuedWrite> batch;
  {
    const std::lock_guard batch_lock(q.batch);
    {
      const std::lock_guard lock(q.mutex);
      batch.swap(q.writes);
    }
    if (batch.empty()) return false;
    write_batch(batch, q.joined);
  }
  for (QueuedWrite& write : batch) tell_owner(write);
  return true;
}

// Writes for the caller, who has the writing task, until nothing is left
// or the task is passed on.
void write_as_writer(Queue& q) noexcept {
  for (int batches = 0;; ++batches) {
    {
      const std::lock_guard lock(q.mutex);
      if (q.writes.empty()) {
        q.writing = false;
        return;
      }
      if (batches >= batches_per_turn) {
        QueuedWriteOwner& next = *q.writes.front().owner;
        if (next.ask_to_take_over()) {
          q.passed_to = &next;
          return;
        }
      }
    }
    write_one_batch(q);
  }
}

// Takes up a task passed to `owner`; false when it was not.
bool take_task(Queue& q, const QueuedWriteOwner* owner) noexcept {
  const std::lock_guard lock(q.mutex);
  if (!q.writing || q.passed_to != owner) return false;
  q.passed_to = nullptr;
  return true;
}

}  // namespace

void write_in_turn(QueuedWrite write) noexcept {
  Queue& q = queue();
  {
    std::unique_lock lock(q.mutex);
    try {
      q.writes.push_back(std::move(write));
    } catch (...) {
      // No memory to queue it: the writes queued before it go out first,
      // then it, so that this thread's lines keep their order.
      lock.unlock();
      while (write_one_batch(q)) {
      }
      {
        const std::lock_guard batch_lock(q.batch);
        write_to_stderr(write.bytes, write.coloured);
      }
      tell_owner(write);
      return;
    }
    if (q.writing) return;
    q.writing = true;
  }
  write_as_writer(q);
}

void take_over_writing(const QueuedWriteOwner* owner) noexcept {
  Queue& q = queue();
  if (take_task(q, owner)) write_as_writer(q);
}

void write_queued_lines() noexcept {
  // After the batch under way, what was handed over until now. Whoever has
  // the task finds the queue empty, or only what came later, and goes on.
  write_one_batch(queue());
}

}  // namespace marblecove::logging
