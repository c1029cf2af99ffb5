#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marblecove::tools {

// One progress report as text, e.g. "put: 12.5 MiB of 300.0 MiB (4%),
// 85.3 MiB/s", or "put: 12.5 MiB, 85.3 MiB/s" without a total. The rate is
// left out until some time has passed.
std::string progress_text(std::string_view label, std::uint64_t done,
                          std::optional<std::uint64_t> total,
                          std::chrono::duration<double> elapsed);

// Whether a progress line belongs on standard error: it is a terminal that
// standard output is not, and the user did not ask for quiet.
bool progress_wanted(bool quiet);

// A line on standard error that tells how far a long copy has got, redrawn
// in place a few times a second and erased when the copy ends (or the line
// is destroyed), so that what is printed next starts on a clean line. Shows
// nothing when not `shown`, and nothing for a copy that ends within the
// first redraw interval. One thread at a time.
class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds redraw_interval{250};

  ProgressLine(std::string label, std::optional<std::uint64_t> total, bool shown);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine();

  // `bytes` more are done; redraws when the interval has passed.
  void advance(std::uint64_t bytes);

  // Erases the line, if one is drawn; later calls to advance draw nothing.
  void finish();

 private:
  void draw(Clock::time_point now);

  std::string label_;
  std::optional<std::uint64_t> total_;
  bool shown_;
  std::uint64_t done_ = 0;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_draw_ = start_;
  std::size_t drawn_width_ = 0;  // 0: nothing on the line
};

}  // namespace marblecove::tools
