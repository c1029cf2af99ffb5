// The text of the progress line: amounts in binary units, the share of a
// known total, the rate once time has passed.

#include "common/progress_line.hpp"

#include <gtest/gtest.h>

namespace marblecove::tools {
namespace {

TEST(ProgressText, SaysHowMuchOfWhatAtWhichRate) {
  using std::chrono::duration;
  constexpr std::uint64_t mib = 1 << 20;
  struct Case {
    std::uint64_t done;
    std::optional<std::uint64_t> total;
    double seconds;
    std::string_view text;
  };
  const Case cases[] = {
      {0, std::nullopt, 0, "put: 0 B"},
      {1000, std::nullopt, 0.05, "put: 1000 B"},  // too early for a rate
      {1536, std::nullopt, 1, "put: 1.5 KiB, 1.5 KiB/s"},
      {300 * mib, std::nullopt, 2, "put: 300.0 MiB, 150.0 MiB/s"},
      {128 * mib, 512 * mib, 0.5, "put: 128.0 MiB of 512.0 MiB (25%), 256.0 MiB/s"},
      {0, 0, 0, "put: 0 B of 0 B"},  // an empty file: no share of nothing
      {3 * mib, 2 * mib, 1, "put: 3.0 MiB of 2.0 MiB (150%), 3.0 MiB/s"},  // it grew
      {5ull << 40, std::nullopt, 1, "put: 5.0 TiB, 5.0 TiB/s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progress_text("put", c.done, c.total, duration<double>(c.seconds)), c.text);
  }
}

}  // namespace
}  // namespace marblecove::tools
