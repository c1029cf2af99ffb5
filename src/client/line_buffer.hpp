#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marblecove {

// Cuts a received byte stream into lines: the one splitter of the client
// side (the client library, the command-line client, the load generator and
// the tests). It does no I/O: the caller receives into space() and reports
// the count with commit(), so blocking sockets and event loops share it.
// Bytes after a line stay buffered, so lines that arrive together are never
// lost. One thread at a time.
class LineBuffer {
 public:
  // Free room of at least `minimum` bytes after the buffered ones. Views
  // returned by take_lines() before this call may no longer be valid.
  std::span<char> space(std::size_t minimum = 16384);

  // Marks `count` bytes at the start of the last space() as received.
  void commit(std::size_t count);

  // The next `count` whole lines joined, each with its line feed, and
  // consumes them; nothing (and nothing consumed) until all are whole. Bytes
  // already searched are not searched again on the next call.
  std::optional<std::string_view> take_lines(std::size_t count = 1);

  // Every byte received and not yet taken, consumed.
  std::string take_all();

  // How many bytes were received and not yet taken.
  std::size_t buffered() const { return end_ - begin_; }

 private:
  std::vector<char> bytes_;
  std::size_t begin_ = 0;  // first byte not yet taken
  std::size_t end_ = 0;    // end of the received bytes
  std::size_t scan_ = 0;   // bytes before this hold no line feed past the ones counted
  std::size_t found_ = 0;  // whole lines between begin_ and scan_
};

// `line` without its line feed and a carriage return before it.
std::string_view without_line_end(std::string_view line);

}  // namespace marblecove
