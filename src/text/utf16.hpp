#pragma once

#include <string>
#include <string_view>

namespace marblecove::text {

// Conversions between UTF-8 and UTF-16 code units held one per wchar_t, the
// form of Windows paths and environment strings.

// Appends the UTF-8 form of `units`. Returns false, with `out` holding an
// unspecified prefix of the result, when `units` has an unpaired surrogate.
bool append_utf16_as_utf8(std::string& out, std::wstring_view units);

// Appends the UTF-16 form of well-formed UTF-8 `bytes`; a byte that is not
// part of well-formed UTF-8 becomes U+FFFD.
void append_utf8_as_utf16(std::wstring& out, std::string_view bytes);

}  // namespace marblecove::text
