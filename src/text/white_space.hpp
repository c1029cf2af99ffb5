#pragma once

#include <string_view>

namespace marblecove::text {

// The Unicode White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_white_space(char32_t code_point);

// `text` without Unicode white space at either end. `text` must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

}  // namespace marblecove::text
