/*
 * Checks that generated keys are distinct and well formed, that text and key convert both ways
 * without loss, and that a path joins directory, prefix and key with a single slash.
 */
#include "service/shelf_key.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace marblecove::service {
namespace {

// 36 characters are 32 lower-case hex digits and four hyphens; a hyphen out of place fails just as
// a missing one does.
bool in_key_form(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = text[i];
    if (hyphen != (c == '-')) return false;
    if (!hyphen && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

TEST(ShelfKey, FreshKeysAreDistinctVersion4UuidsThatReadBackFromTheirText) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const ShelfKey key = make_shelf_key().value();
    const std::string text = key.text();
    ASSERT_TRUE(in_key_form(text)) << text;
    // Index 14 opens the third group (8 + 1 + 4 + 1), and index 19 the fourth.
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    EXPECT_EQ(ShelfKey::parse(text), key) << text;
    EXPECT_TRUE(seen.insert(text).second) << "repeated key " << text;
  }
}

TEST(ShelfKey, TextFormRoundTripsEveryDigit) {
  // Holds each hex digit twice, rising then falling; parse takes it although its version digit is
  // c, not 4.
  const std::string text = "01234567-89ab-cdef-fedc-ba9876543210";
  const auto key = ShelfKey::parse(text);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->text(), text);
  EXPECT_NE(ShelfKey::parse("01234567-89ab-cdef-fedc-ba9876543211"), key);
}

TEST(ShelfKey, PathIsThePrefixedKeyInTheDirectory) {
  const auto key = ShelfKey::parse("0f8fad5b-d9cb-469f-a165-70867728950e").value();
  EXPECT_EQ(shelf_path("/tmp", key), "/tmp/marblecove_0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(shelf_path("/tmp/", key), "/tmp/marblecove_0f8fad5b-d9cb-469f-a165-70867728950e");
}

}  // namespace
}  // namespace marblecove::service
