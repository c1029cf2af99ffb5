/*
 * Carries paths between the native string type and the protocol's UTF-8: narrow paths are checked
 * and passed on uncopied, wide ones are transcoded, so a returned view points into `native` or
 * `scratch` and must not outlive it.
 */
#include "protocol/path_text.hpp"

#include "text/utf16.hpp"
#include "text/utf8.hpp"

namespace marblecove::protocol {

std::optional<std::string_view> path_text(const std::string& native, std::string&) {
  if (!text::is_valid_utf8(native)) return std::nullopt;
  return native;
}

std::optional<std::string_view> path_text(const std::wstring& native, std::string& scratch) {
  scratch.clear();
  if (!text::append_utf16_as_utf8(scratch, native)) return std::nullopt;
  return scratch;
}

void assign_path(std::string& native, std::string&& text) {
  native = std::move(text);
}

void assign_path(std::wstring& native, std::string&& text) {
  native.clear();
  text::append_utf8_as_utf16(native, text);
}

}  // namespace marblecove::protocol
