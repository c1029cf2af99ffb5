#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace marblecove::text {

// The length of the longest prefix of `text` made of printable ASCII (the
// bytes 0x20 to 0x7E) other than `specials`. Paths, keys and log messages are
// nearly all such bytes, so the writers that escape them copy these runs
// whole and look at the rest byte by byte.
//
// Where SSE2 is there (every x86-64), tests sixteen bytes at a time with
// exact byte compares. Then eight at a time: a word is passed over when none
// of its bytes is below 0x20, at or above 0x7F, or one of the specials. The
// bit tricks may flag a byte after a real hit (a borrow or carry runs on),
// never one without, and a flagged word is looked at byte by byte.
template <char... specials>
constexpr bool is_plain_ascii(char c) noexcept {
  return c >= 0x20 && c < 0x7F && ((c != specials) && ...);
}

template <char... specials>
std::size_t printable_ascii_prefix(std::string_view text) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101;
  constexpr std::uint64_t highs = 0x8080808080808080;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Compared as signed bytes, 0x80..0xFF are negative and so below 0x20.
  const __m128i above_controls = _mm_set1_epi8(0x1F);
  const __m128i delete_byte = _mm_set1_epi8(0x7F);
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    __m128i plain = _mm_and_si128(_mm_cmpgt_epi8(block, above_controls),
                                  _mm_cmplt_epi8(block, delete_byte));
    ((plain = _mm_andnot_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(specials)), plain)), ...);
    const auto plain_bits = static_cast<unsigned>(_mm_movemask_epi8(plain));
    if (plain_bits != 0xFFFF) return i + static_cast<std::size_t>(std::countr_one(plain_bits));
  }
#endif
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    // Below 0x20, at or above 0x80, and 0x7F (which the increment lifts to 0x80).
    std::uint64_t flagged = ((word - ones * 0x20) & ~word) | word | (word + ones);
    // A special byte is a zero byte of the word XOR the special repeated.
    ((flagged |= ((word ^ ones * static_cast<unsigned char>(specials)) - ones) &
                 ~(word ^ ones * static_cast<unsigned char>(specials))),
     ...);
    if ((flagged & highs) != 0) break;
  }
  while (i < text.size() && is_plain_ascii<specials...>(text[i])) ++i;
  return i;
}

}  // namespace marblecove::text
