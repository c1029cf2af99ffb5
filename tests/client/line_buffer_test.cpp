/*
 * Tests the buffer that turns received bytes into lines. Bytes go in by asking for space, copying
 * into it and committing the count; whole lines come out by take_lines, and whatever is left by
 * take_all. The table of cases runs through split(), which plays the part of a socket.
 */
#include "client/line_buffer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace marblecove {
namespace {

// Feeds `pieces` one receive at a time and takes `count` lines whenever it can.
std::vector<std::string> split(const std::vector<std::string>& pieces, std::size_t count,
                               std::size_t room = 16384) {
  LineBuffer buffer;
  std::vector<std::string> taken;
  for (const std::string& piece : pieces) {
    // A piece larger than `room` still has to fit in one copy, so the larger of the two is
    // requested.
    const std::span<char> space = buffer.space(std::max(room, piece.size()));
    EXPECT_GE(space.size(), piece.size());
    std::memcpy(space.data(), piece.data(), piece.size());
    buffer.commit(piece.size());
    while (const auto lines = buffer.take_lines(count)) taken.emplace_back(*lines);
  }
  return taken;
}

struct SplitCase {
  std::string name;
  std::vector<std::string> pieces;
  std::size_t count;
  std::vector<std::string> lines;
};

TEST(LineBuffer, CutsAStreamIntoLinesHoweverItArrives) {
  const std::string long_line = std::string(100000, 'x') + "\n";
  const SplitCase cases[] = {
      {"one line", {"a\n"}, 1, {"a\n"}},
      {"a line in pieces", {"a", "b", "c\n"}, 1, {"abc\n"}},
      {"lines that arrive together", {"a\nb\r\nc\n"}, 1, {"a\n", "b\r\n", "c\n"}},
      {"the rest of a receive kept for later", {"a\nb", "c\n"}, 1, {"a\n", "bc\n"}},
      {"empty lines", {"\n\n"}, 1, {"\n", "\n"}},
      {"no line feed yet", {"abc"}, 1, {}},
      {"two lines per take", {"a\nb\nc\n", "d\n"}, 2, {"a\nb\n", "c\nd\n"}},
      {"a line longer than the room asked for",
       {long_line.substr(0, 60000), long_line.substr(60000)},
       1,
       {long_line}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A room of 16 keeps the requests small, while the long line asks for 60000 and then 40001
    // bytes, so the first part must survive the second request.
    EXPECT_EQ(split(c.pieces, c.count, 16), c.lines);
    EXPECT_EQ(split(c.pieces, c.count), c.lines);
  }
}

TEST(LineBuffer, AFailedTakeOfSeveralLinesLeavesEachLineToASmallerTake) {
  LineBuffer buffer;
  const std::string bytes = "a\nb\nc";
  std::memcpy(buffer.space().data(), bytes.data(), bytes.size());
  buffer.commit(bytes.size());
  // Two line feeds are there and three are wanted, so nothing is taken, not even the two whole
  // lines.
  EXPECT_EQ(buffer.take_lines(3), std::nullopt);
  EXPECT_EQ(buffer.take_lines(1), "a\n");
  EXPECT_EQ(buffer.take_lines(1), "b\n");
  // The unfinished last line comes out here too, and the buffer is empty afterwards.
  EXPECT_EQ(buffer.take_all(), "c");
  EXPECT_EQ(buffer.take_all(), "");
}

TEST(LineBuffer, LineEndsAreRemovedOnRequest) {
  EXPECT_EQ(without_line_end("a\r\n"), "a");
  EXPECT_EQ(without_line_end("a\n"), "a");
  EXPECT_EQ(without_line_end("a\r"), "a");
  // Just one line end goes, so an empty line before it is kept.
  EXPECT_EQ(without_line_end("a\n\n"), "a\n");
  EXPECT_EQ(without_line_end(""), "");
}

}  // namespace
}  // namespace marblecove
