#pragma once

#include <string>
#include <string_view>

namespace marblecove::logging {

// Appends `text` to `out` without anything that could drive a terminal:
// every ECMA-48 escape sequence, control sequence and control string (CSI,
// OSC, DCS, SOS, PM, APC) is removed whole, as a VT500-series terminal would
// consume it; so are the C0 controls other than tab, line feed, form feed and
// carriage return, DEL, and the C1 controls (U+0080..U+009F, which a UTF-8
// terminal obeys like their escape forms). Other UTF-8 passes unchanged, and
// so do bytes that are not UTF-8 at all, except lone 0x80..0x9F, which an
// eight-bit terminal would take as C1 controls. Each call starts afresh: a
// sequence left open at the end of `text` is dropped and does not carry over.
// Allocates only when `out` must grow.
void strip_escapes(std::string_view text, std::string& out);

}  // namespace marblecove::logging
