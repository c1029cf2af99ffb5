#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace marblecove::logging {

// Writes of whole lines that the thread that makes them need not wait for.
//
// Every event loop writes the lines of its pass before it lets the replies
// of that pass go out. Under one lock, a loop whose turn it is not sleeps
// until the loop that writes is done: with eight loops and the log on disk,
// most of the time they spent off their cores. Instead, a loop hands its
// lines over and goes on with its other connections. Whoever hands over
// lines while nobody writes becomes the writer: it writes them and then, in
// one write, whatever the others handed over meanwhile, until nothing is
// left. So that no loop is kept from its own connections for long, after a
// few writes the writer passes the task to the loop whose lines are the
// oldest waiting, which takes it up in its own loop. The writes go out in
// the order they were handed over, so a loop's lines keep their order, and
// each loop is told when its own are out, to send the replies that waited
// for them.

// The one who handed a write over: told when it is out, and asked to take
// over the writing.
class QueuedWriteOwner {
 public:
  // The write `ticket` has been written (or dropped, as any log line that
  // cannot be written); `spent` is its buffer, emptied, to reuse. Called on
  // the thread that wrote it.
  virtual void written(std::uint64_t ticket, std::string spent) noexcept = 0;

  // Arranges for the owner's own thread to call take_over_writing(this)
  // soon; false when it cannot (its loop has stopped, no memory), and the
  // caller writes on.
  virtual bool ask_to_take_over() noexcept = 0;

 protected:
  ~QueuedWriteOwner() = default;
};

struct QueuedWrite {
  std::string bytes;  // whole lines
  bool coloured = false;
  // Kept alive until it has been told.
  std::shared_ptr<QueuedWriteOwner> owner;
  std::uint64_t ticket = 0;
};

// Writes `write` behind every write handed over before it: at once, with
// what others hand over meanwhile, when nobody is writing; otherwise it is
// queued and this returns at once. Any thread; never throws (with no
// memory to queue, it waits for the writes before its own and writes).
void write_in_turn(QueuedWrite write) noexcept;

// Takes up the writing that a writer passed to `owner` (see
// ask_to_take_over); does nothing if it was not passed to it. An owner
// whose thread stops calls it too, once ask_to_take_over fails, so that a
// task passed to it just before is not left undone.
void take_over_writing(const QueuedWriteOwner* owner) noexcept;

// Writes every write still queued, after the one being written: for a
// process about to end without unwinding. Their owners are told.
void write_queued_lines() noexcept;

}  // namespace marblecove::logging
