#include "service/line_reader.hpp"

#include <algorithm>
#include <cstring>

#include "service/buffer_pool.hpp"

namespace marblecove::service {

LineReader::~LineReader() {
  give_back_buffer();
}

std::optional<std::string_view> LineReader::next_line() {
  if (buffered() == 0) return std::nullopt;
  const char* start = buffer_.get() + begin_;
  const void* newline = std::memchr(start + scanned_, '\n', buffered() - scanned_);
  std::size_t length = 0;
  if (newline != nullptr) {
    length = static_cast<std::size_t>(static_cast<const char*>(newline) - start) + 1;
  } else if (end_error_ == asio::error::eof) {
    length = buffered();  // the peer closed: an unterminated last line still counts
  } else {
    scanned_ = static_cast<std::uint32_t>(buffered());
    return std::nullopt;
  }
  begin_ += static_cast<std::uint32_t>(length);
  scanned_ = 0;
  return std::string_view(start, length);
}

bool LineReader::line_too_long() const {
  return scanned_ > max_line_length;
}

asio::mutable_buffer LineReader::read_target() {
  if (buffered() == 0) {
    if (after_burst_ && capacity_ == BufferPool::block_size) {
      begin_ = end_ = scanned_ = 0;
      return asio::buffer(buffer_.get(), capacity_);
    }
    give_back_buffer();
    return asio::buffer(idle_bytes_);
  }
  ensure_room();
  return asio::buffer(buffer_.get() + end_, capacity_ - end_);
}

bool LineReader::commit(std::error_code error, std::size_t count) {
  if (error) {
    end_error_ = error;
    return false;
  }
  if (capacity_ != 0) {
    // A read into the empty buffer, after a wait, tells afresh whether the
    // client sends in bursts; one that adds to a burst only confirms it.
    const bool large = count > idle_bytes_.size();
    after_burst_ = end_ == 0 ? large : after_burst_ || large;
    end_ += static_cast<std::uint32_t>(count);
    return false;
  }
  buffer_ = BufferPool::acquire();
  capacity_ = BufferPool::block_size;
  std::memcpy(buffer_.get(), idle_bytes_.data(), count);
  end_ = static_cast<std::uint32_t>(count);
  after_burst_ = count == idle_bytes_.size();
  return after_burst_;
}

void LineReader::ensure_room() {
  if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, buffered());
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ < capacity_) return;
  // One byte past the bound is enough to tell that a line is too long.
  const std::size_t grown = std::min(std::size_t{capacity_} * 2, max_line_length + 1);
  auto bigger = std::make_unique_for_overwrite<char[]>(grown);
  std::memcpy(bigger.get(), buffer_.get(), end_);
  if (capacity_ == BufferPool::block_size) BufferPool::release(std::move(buffer_));
  buffer_ = std::move(bigger);
  capacity_ = static_cast<std::uint32_t>(grown);
}

void LineReader::give_back_buffer() {
  if (capacity_ == BufferPool::block_size) BufferPool::release(std::move(buffer_));
  buffer_.reset();
  capacity_ = 0;
  begin_ = end_ = scanned_ = 0;
}

}  // namespace marblecove::service
