#include "text/printable_ascii.hpp"

#include <gtest/gtest.h>

#include <string>

namespace marblecove::text {
namespace {

// Every byte value at every offset of a 48-byte text (two blocks of sixteen,
// then a word of eight, then single bytes), among printable neighbours on
// both sides: the run ends exactly at the first byte that is not plain,
// whatever the blocks and words around it hold.
template <char... specials>
void expect_exact_runs() {
  for (int value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    const bool plain = value >= 0x20 && value < 0x7F && ((byte != specials) && ...);
    for (std::size_t at = 0; at + 1 < 48; ++at) {
      std::string text(48, 'a');
      text[at] = byte;
      // A byte that borrows or carries into its neighbour must not end the run early.
      text[at + 1] = '~';
      if (at > 0) text[at - 1] = ' ';
      const std::size_t expected = plain ? text.size() : at;
      ASSERT_EQ(printable_ascii_prefix<specials...>(text), expected)
          << "byte " << value << " at " << at;
    }
  }
}

TEST(PrintableAscii, RunsEndAtTheFirstByteThatIsNotPlain) {
  expect_exact_runs<>();
  expect_exact_runs<'"', '\\'>();
  expect_exact_runs<'"', '\'', '\\'>();
}

TEST(PrintableAscii, ShortAndEmptyTexts) {
  EXPECT_EQ(printable_ascii_prefix<>(""), 0u);
  EXPECT_EQ(printable_ascii_prefix<>("abc"), 3u);
  EXPECT_EQ(printable_ascii_prefix<'"'>("ab\"c"), 2u);
  EXPECT_EQ(printable_ascii_prefix<>("/tmp/marblecove_0f8fad5b-d9cb-469f-a165-70867728950e\x1b"),
            52u);
}

}  // namespace
}  // namespace marblecove::text
