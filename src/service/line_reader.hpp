#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

namespace marblecove::service {

// Cuts a socket's bytes into newline-terminated lines. Bytes read past a line
// stay buffered for the next one. While nothing is buffered the reader holds
// only a few bytes of its own; the 8 KiB buffer is taken when data arrives
// and given back once every buffered line has been taken, so an idle
// connection costs little memory. A line may grow the buffer up to
// max_line_length bytes before its newline, and no further.
class LineReader {
 public:
  static constexpr std::size_t max_line_length = std::size_t{1} << 20;

  LineReader() = default;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  // The next buffered line, newline included, if the buffer holds a whole
  // one. The view stays valid until the next call of any member.
  std::optional<std::string_view> next_line();

  // True when the buffered bytes without a newline already exceed
  // max_line_length: the line can never be completed within the bound.
  bool line_too_long() const;

  // Waits until the socket has bytes and adds them to the buffer. Returns no
  // error when at least one byte was added, asio::error::eof when the peer has
  // closed its side, or the socket's error.
  asio::awaitable<std::error_code> fill(asio::ip::tcp::socket& socket);

  // After fill() reported eof: the bytes of an unterminated last line, which
  // may be empty. Empties the buffer.
  std::string_view take_rest();

 private:
  std::size_t buffered() const { return end_ - begin_; }
  void ensure_room();
  void give_back_buffer();
  std::error_code note_end(std::error_code error);

  // Small landing area for the first bytes after an idle wait, so that the
  // wait itself needs no buffer. A command line usually fits in it whole.
  std::array<char, 64> idle_bytes_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t scanned_ = 0;    // bytes after begin_ known to hold no newline
  std::error_code end_error_;  // end of stream or failure, once seen
};

}  // namespace marblecove::service
