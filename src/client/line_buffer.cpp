#include "client/line_buffer.hpp"

#include <algorithm>
#include <cstring>

namespace marblecove {

std::span<char> LineBuffer::space(std::size_t minimum) {
  // Move the unread bytes to the front only when the room behind them is
  // short, so that a stream of small lines costs no copies.
  if (begin_ > 0 && (begin_ == end_ || bytes_.size() - end_ < minimum)) {
    std::memmove(bytes_.data(), bytes_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    scan_ -= begin_;
    begin_ = 0;
  }
  if (bytes_.size() - end_ < minimum) bytes_.resize(std::max(bytes_.size() * 2, end_ + minimum));
  return {bytes_.data() + end_, bytes_.size() - end_};
}

void LineBuffer::commit(std::size_t count) {
  end_ += std::min(count, bytes_.size() - end_);
}

std::optional<std::string_view> LineBuffer::take_lines(std::size_t count) {
  if (found_ > count) scan_ = begin_, found_ = 0;  // counted for a larger request: count again
  while (found_ < count) {
    if (scan_ == end_) return std::nullopt;
    const void* newline = std::memchr(bytes_.data() + scan_, '\n', end_ - scan_);
    if (newline == nullptr) {
      scan_ = end_;
      return std::nullopt;
    }
    scan_ = static_cast<std::size_t>(static_cast<const char*>(newline) - bytes_.data()) + 1;
    ++found_;
  }
  const std::string_view lines(bytes_.data() + begin_, scan_ - begin_);
  begin_ = scan_;
  found_ = 0;
  return lines;
}

std::string LineBuffer::take_all() {
  std::string unread(bytes_.data() + begin_, end_ - begin_);
  begin_ = scan_ = end_;
  found_ = 0;
  return unread;
}

std::string_view without_line_end(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace marblecove
