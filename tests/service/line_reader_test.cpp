#include "service/line_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "service/buffer_pool.hpp"

namespace marblecove::service {
namespace {

constexpr std::size_t landing_size = 80;

// Hands `bytes` to the reader as a socket holding them would: into each read
// target in turn, taking the rest at once when a read filled the landing
// area, as the serving loop does.
void deliver(LineReader& reader, std::string_view bytes) {
  for (;;) {
    const asio::mutable_buffer target = reader.read_target();
    const std::size_t count = std::min(target.size(), bytes.size());
    std::memcpy(target.data(), bytes.data(), count);
    bytes.remove_prefix(count);
    if (!reader.commit({}, count) || bytes.empty()) break;
  }
  ASSERT_TRUE(bytes.empty()) << "the test's bytes do not fit one delivery";
}

std::vector<std::string> take_lines(LineReader& reader) {
  std::vector<std::string> lines;
  while (const auto line = reader.next_line()) lines.emplace_back(*line);
  return lines;
}

std::string lines_of(std::size_t count, std::size_t length) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) bytes += std::string(length - 1, 'a' + i % 26) + "\n";
  return bytes;
}

// Each delivery is whole lines; after it, every line comes out as sent, and
// the next read goes to the landing area or, after a burst, to the buffer.
struct Delivery {
  std::size_t lines;
  std::size_t line_length;
  std::size_t next_target;
};

struct Case {
  const char* name;
  std::vector<Delivery> deliveries;
};

TEST(LineReader, WaitsWithTheBufferOnlyAfterABurst) {
  const std::size_t block = BufferPool::block_size;
  const std::vector<Case> cases = {
      {"one line at a time", {{1, 18, landing_size}, {1, 66, landing_size}, {1, 18, landing_size}}},
      {"a pipeline", {{16, 18, block}, {16, 18, block}}},
      {"a pipeline, then single lines", {{16, 18, block}, {1, 18, landing_size}}},
      {"a line that just fills the landing area", {{1, landing_size, block}, {1, 20, landing_size}}},
      {"single lines, then a pipeline", {{1, 18, landing_size}, {16, 66, block}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineReader reader;
    for (const Delivery& delivery : c.deliveries) {
      const std::string bytes = lines_of(delivery.lines, delivery.line_length);
      deliver(reader, bytes);
      const std::vector<std::string> lines = take_lines(reader);
      std::string joined;
      for (const std::string& line : lines) joined += line;
      EXPECT_EQ(joined, bytes);
      EXPECT_EQ(reader.read_target().size(), delivery.next_target);
    }
  }
}

}  // namespace
}  // namespace marblecove::service
