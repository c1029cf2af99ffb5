#include "platform/environment.hpp"

#include <string_view>

#include "platform/windows/win32.hpp"

namespace marblecove::platform {

namespace {

// UTF-8 of well-formed UTF-16 text; nothing when it holds an unpaired
// surrogate (WC_ERR_INVALID_CHARS makes the conversion fail instead of
// putting U+FFFD in its place).
std::optional<std::string> strict_utf8(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int length = static_cast<int>(wide.size());
  const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length,
                                         nullptr, 0, nullptr, nullptr);
  if (size == 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, out.data(), size,
                        nullptr, nullptr);
  return out;
}

// The bytes a value without a Unicode form is given as: each code unit or
// surrogate pair encoded as UTF-8 would encode its code point, an unpaired
// surrogate included (ED A0..BF xx), which no UTF-8 check accepts. Callers
// thus see what they see on Linux for a value whose bytes are not UTF-8.
std::string generalized_utf8(std::wstring_view wide) {
  std::string out;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t point = wide[i];
    if (point >= 0xD800 && point <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      point = 0x10000 + ((point - 0xD800) << 10) + (wide[++i] - 0xDC00);
    }
    if (point < 0x80) {
      out.push_back(static_cast<char>(point));
    } else if (point < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (point >> 6)));
      out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (point >> 12)));
      out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (point >> 18)));
      out.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> environment_variable(const char* name) {
  // The narrow getenv would give the value in the ANSI code page.
  const std::wstring wide_name = windows::widen(name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                   static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      const std::wstring_view wide(value.data(), length);
      if (auto text = strict_utf8(wide)) return text;
      return generalized_utf8(wide);
    }
    value.resize(length);
  }
}

}  // namespace marblecove::platform
