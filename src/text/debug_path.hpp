#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace marblecove::text {

// Appends the debug form of a path's native bytes: in double quotes, with
// \0 \t \n \r \" \' \\ for those characters, \u{h} for characters that are
// invisible or unassigned (Grapheme_Extend, and the general categories Cc,
// Cf, Cs, Co, Cn, Zl, Zp and Zs other than the plain space), and \xHH for
// each byte that is not part of well-formed UTF-8. Everything else as is.
void append_debug_form(std::string& out, std::string_view native_path);

// Wraps a path's native bytes so that fmt writes their debug form:
// fmt::format("{}", DebugPath{path}).
struct DebugPath {
  std::string_view native_path;
};

}  // namespace marblecove::text

template <>
struct fmt::formatter<marblecove::text::DebugPath> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const marblecove::text::DebugPath& wrapped, FormatContext& context) const {
    // Reused, so that formatting a path for a log line allocates nothing in
    // steady state.
    thread_local std::string debug;
    debug.clear();
    marblecove::text::append_debug_form(debug, wrapped.native_path);
    return fmt::formatter<std::string_view>::format(debug, context);
  }
};
