#include "common/progress_line.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/console.hpp"
#include "platform/terminal_streams.hpp"

namespace marblecove::tools {

namespace {

// "512 B", "12.5 MiB": binary units, one decimal past bytes.
std::string amount(double bytes) {
  constexpr std::array<std::string_view, 5> units{"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < units.size()) {
    bytes /= 1024;
    ++unit;
  }
  if (unit == 0) return fmt::format("{:.0f} B", bytes);
  return fmt::format("{:.1f} {}", bytes, units[unit]);
}

}  // namespace

std::string progress_text(std::string_view label, std::uint64_t done,
                          std::optional<std::uint64_t> total,
                          std::chrono::duration<double> elapsed) {
  std::string text = fmt::format("{}: {}", label, amount(static_cast<double>(done)));
  if (total) {
    text.append(" of ").append(amount(static_cast<double>(*total)));
    // A file that grew past its size says more than 100 %: that is what happened.
    if (*total > 0) text += fmt::format(" ({}%)", done * 100 / *total);
  }
  if (elapsed.count() >= 0.1) {
    text.append(", ").append(amount(static_cast<double>(done) / elapsed.count())).append("/s");
  }
  return text;
}

bool progress_wanted(bool quiet) {
  // Where the output shares the terminal, the line would land among its
  // lines (the rule of dd status=progress and pv).
  return !quiet && platform::stderr_is_terminal() && !platform::stdout_on_stderr_terminal();
}

ProgressLine::ProgressLine(std::string label, std::optional<std::uint64_t> total, bool shown)
    : label_(std::move(label)), total_(total), shown_(shown) {}

ProgressLine::~ProgressLine() {
  finish();
}

void ProgressLine::advance(std::uint64_t bytes) {
  done_ += bytes;
  if (!shown_) return;
  const Clock::time_point now = Clock::now();
  if (now - last_draw_ >= redraw_interval) draw(now);
}

void ProgressLine::draw(Clock::time_point now) {
  last_draw_ = now;
  const std::string text = progress_text(label_, done_, total_, now - start_);
  // Carriage return and the new text, padded over what a longer line left.
  // Built with append: g++ 12 warns wrongly about "literal" + std::string
  // (GCC bug 105651).
  std::string line("\r");
  line.append(text);
  if (text.size() < drawn_width_) line.append(drawn_width_ - text.size(), ' ');
  drawn_width_ = std::max(drawn_width_, text.size());
  // A failed write to standard error leaves nothing to tell it to.
  (void)platform::write_stderr(line);
}

void ProgressLine::finish() {
  if (shown_ && drawn_width_ > 0) {
    std::string blank("\r");
    blank.append(drawn_width_, ' ').append("\r");
    (void)platform::write_stderr(blank);
  }
  shown_ = false;
  drawn_width_ = 0;
}

}  // namespace marblecove::tools
