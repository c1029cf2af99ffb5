#include "service/line_reader.hpp"

#include <algorithm>
#include <cstring>

#include "service/buffer_pool.hpp"
#include "service/nothrow_awaitable.hpp"

namespace marblecove::service {

LineReader::~LineReader() {
  give_back_buffer();
}

std::optional<std::string_view> LineReader::next_line() {
  if (buffered() == 0) return std::nullopt;
  const char* start = buffer_.get() + begin_;
  const void* newline = std::memchr(start + scanned_, '\n', buffered() - scanned_);
  if (newline == nullptr) {
    scanned_ = buffered();
    return std::nullopt;
  }
  const auto length = static_cast<std::size_t>(static_cast<const char*>(newline) - start) + 1;
  begin_ += length;
  scanned_ = 0;
  return std::string_view(start, length);
}

bool LineReader::line_too_long() const {
  return scanned_ > max_line_length;
}

asio::awaitable<std::error_code> LineReader::fill(asio::ip::tcp::socket& socket) {
  // The reactor is edge-triggered: a second read after the end of stream or
  // a failure would wait for an event that never comes.
  if (end_error_) co_return end_error_;
  if (buffered() == 0) {
    give_back_buffer();
    auto [error, count] =
        co_await socket.async_read_some(asio::buffer(idle_bytes_), use_nothrow_awaitable);
    if (error) co_return note_end(error);
    buffer_ = BufferPool::acquire();
    capacity_ = BufferPool::block_size;
    std::memcpy(buffer_.get(), idle_bytes_.data(), count);
    end_ = count;
    if (count == idle_bytes_.size()) {
      // More is probably waiting: take what the socket holds without a wait.
      // An end or failure seen here is kept for the next fill().
      std::error_code error;
      end_ += socket.read_some(asio::buffer(buffer_.get() + end_, capacity_ - end_), error);
      if (error != asio::error::would_block) note_end(error);
    }
    co_return std::error_code{};
  }
  ensure_room();
  auto [error, count] = co_await socket.async_read_some(
      asio::buffer(buffer_.get() + end_, capacity_ - end_), use_nothrow_awaitable);
  if (error) co_return note_end(error);
  end_ += count;
  co_return std::error_code{};
}

std::string_view LineReader::take_rest() {
  if (buffered() == 0) return {};
  std::string_view rest(buffer_.get() + begin_, buffered());
  begin_ = end_;
  scanned_ = 0;
  return rest;
}

void LineReader::ensure_room() {
  if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, buffered());
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ < capacity_) return;
  // One byte past the bound is enough to tell that a line is too long.
  const std::size_t grown = std::min(capacity_ * 2, max_line_length + 1);
  auto bigger = std::make_unique_for_overwrite<char[]>(grown);
  std::memcpy(bigger.get(), buffer_.get(), end_);
  if (capacity_ == BufferPool::block_size) BufferPool::release(std::move(buffer_));
  buffer_ = std::move(bigger);
  capacity_ = grown;
}

std::error_code LineReader::note_end(std::error_code error) {
  end_error_ = error;
  return error;
}

void LineReader::give_back_buffer() {
  if (capacity_ == BufferPool::block_size) BufferPool::release(std::move(buffer_));
  buffer_.reset();
  capacity_ = 0;
  begin_ = end_ = scanned_ = 0;
}

}  // namespace marblecove::service
