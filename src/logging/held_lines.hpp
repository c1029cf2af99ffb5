#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace marblecove::logging {

// While a HoldLines lives on a thread, the log lines that thread emits are
// held back and written together when it ends: one write of whole lines, in
// the order they were emitted, under the standard-error lock, so lines of
// different threads never interleave. A thread that serves several commands
// at once holds their lines and writes them with one system call before it
// sends the replies, instead of one call per line.
//
// The holder writes what it holds when it ends, also when an exception
// leaves its scope; write_held_lines() writes every thread's held lines at
// once, for a process that ends without unwinding. A line that cannot be
// written is dropped, as any log line.
//
// Lives on the stack of the thread that made it, within one stretch of work
// that does not wait (its lines would otherwise sit unwritten while it
// waits), or, made with a FirstLineHook, across the handlers of an event
// loop that writes the lines (write_now) before it next waits. A second
// holder on the same thread while one is active holds nothing itself: the
// outer one holds the lines.
namespace detail {

// The lines one holder holds. Registered in the list of all holders from its
// first line until it has written them, so that write_held_lines() can reach
// it; its own mutex is contended only by write_held_lines().
struct LineStore {
  std::mutex mutex;
  void (*on_first_line)(void*) = nullptr;
  void (*on_full)(void*) = nullptr;
  void* hook_context = nullptr;
  std::size_t full_at = 0;
  std::string lines;  // takes memory only once a line is held
  bool coloured = false;
  bool registered = false;
  LineStore* previous = nullptr;
  LineStore* next = nullptr;
};

}  // namespace detail

// Called on the holder's thread when a line is held while the holder holds
// none: an event loop arranges there to write the lines before it waits.
struct FirstLineHook {
  void (*call)(void* context);
  void* context;
};

// Called on the holder's thread each time a line leaves the holder holding
// `at_bytes` or more: an event loop writes them there rather than let a
// flood of lines pile up.
struct FullHook {
  void (*call)(void* context);
  std::size_t at_bytes;
};

class HoldLines {
 public:
  HoldLines() noexcept;
  explicit HoldLines(FirstLineHook hook) noexcept;
  // The full hook is called with the first hook's context.
  HoldLines(FirstLineHook hook, FullHook full) noexcept;
  HoldLines(const HoldLines&) = delete;
  HoldLines& operator=(const HoldLines&) = delete;
  ~HoldLines();

  // Writes the lines held so far, at once; the holder goes on holding.
  void write_now() noexcept;

  // Hands the lines held so far over to the caller, who writes them, in
  // place of `spare` (emptied), which the holder goes on holding with; false
  // when it held none (and `spare` stays the caller's). `coloured` tells how
  // they are to be written.
  bool take(std::string& spare, bool& coloured) noexcept;

 private:
  detail::LineStore store_;
  bool outermost_;
};

// Whether the calling thread holds lines that its holder has not written
// yet. Work that must follow those lines onto standard error (a reply to
// the command that logged them) waits for the holder to end first.
bool holds_lines() noexcept;

// Writes the lines every thread holds at this moment, after the lines
// handed over to be written in turn (logging/queued_writes.hpp); they are
// not written again when their holder ends. For the end of the process:
// call it right before the process exits without unwinding. Any thread;
// never fails.
void write_held_lines() noexcept;

namespace detail {

// Holds `line` if the calling thread has a holder and returns true; returns
// false otherwise (the caller writes the line itself). `coloured` tells how
// the line is to be written; it is the same for every line of a process.
bool hold_line(std::string_view line, bool coloured);

}  // namespace detail

}  // namespace marblecove::logging
