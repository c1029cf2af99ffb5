#pragma once

#include <array>
#include <asio/buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "service/connection_io.hpp"

namespace marblecove::service {

// Cuts a socket's bytes into newline-terminated lines. Bytes read past a line
// stay buffered for the next one. While nothing is buffered the reader holds
// only a few bytes of its own; the 8 KiB buffer is taken when data arrives
// and given back once every buffered line has been taken, so an idle
// connection costs little memory. A connection whose last read brought more
// than the landing area holds (pipelined commands) keeps the buffer as the
// target of its next read: its next burst is then one read, not two, at the
// price of the buffer while it waits. A line may grow the buffer up to
// max_line_length bytes before its newline, and no further.
class LineReader {
 public:
  static constexpr std::size_t max_line_length = std::size_t{1} << 20;

  LineReader() = default;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  // The next buffered line, newline included, if the buffer holds a whole
  // one; after the end of stream, also the unterminated rest, as the last
  // line. The view stays valid until the next call of any member.
  std::optional<std::string_view> next_line();

  // True when the buffered bytes without a newline already exceed
  // max_line_length: the line can never be completed within the bound.
  bool line_too_long() const;

  // Where the next read from the socket should land: while nothing is
  // buffered, a small landing area (the big buffer goes back to the pool),
  // or, after a burst, the whole buffer; otherwise the free end of the
  // buffer, grown when full. Call only when
  // next_line() found no line, line_too_long() is false and end() is clear.
  asio::mutable_buffer read_target();

  // Takes the outcome of a read into read_target(). Bytes that landed in the
  // landing area move into a buffer from the pool. The end of stream or a
  // failure is kept in end(). True when the bytes filled the landing area:
  // more is probably waiting in the socket, and the caller should take it
  // (without a wait) before carrying out lines. Does no I/O itself.
  bool commit(std::error_code error, std::size_t count);

  // The end of stream or failure seen so far, if any. The reactor is
  // edge-triggered: once one was seen, reading again would wait for an event
  // that never comes, so the caller stops reading.
  std::error_code end() const { return end_error_; }

 private:
  std::size_t buffered() const { return std::size_t{end_} - begin_; }
  void ensure_room();
  void give_back_buffer();

  // Small landing area for the first bytes after an idle wait, so that the
  // wait itself needs no buffer. A command line with a key (GetPath, Delete:
  // 65 to 66 bytes as clients write them) fits in it whole, so that it is
  // taken with one read; a line that fills it needs a second.
  std::array<char, 80> idle_bytes_;
  std::unique_ptr<char[]> buffer_;
  // Offsets into the buffer, which never exceeds max_line_length + 1 bytes:
  // 32 bits are enough, and they pay for the landing area's size in every
  // connection's frame.
  std::uint32_t capacity_ = 0;
  std::uint32_t begin_ = 0;
  std::uint32_t end_ = 0;
  std::uint32_t scanned_ = 0;  // bytes after begin_ known to hold no newline
  std::error_code end_error_;  // end of stream or failure, once seen
  bool after_burst_ = false;   // the last read brought more than the landing area holds
};

}  // namespace marblecove::service
