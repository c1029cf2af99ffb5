/*
 * Appends a Response to the caller's buffer as one JSON object with four members in a fixed order.
 * An absent message, path or key list is written as null and not left out, because decode_response
 * demands all four members. The path is the one value whose conversion can make the encoding fail.
 */
#include "protocol/encode_response.hpp"

#include "protocol/json_string.hpp"
#include "protocol/path_text.hpp"

namespace marblecove::protocol {

namespace {

void append_optional_string(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_json_string(out, *text);
  } else {
    out += "null";
  }
}

}  // namespace

std::expected<void, EncodeError> encode_response(const Response& response, std::string& out) {
  // The path is converted after the status and message are already in `out`, so a failure has to
  // cut back to this length.
  const std::size_t original_size = out.size();
  out += response.status == ResponseStatus::Ok ? R"({"status":"Ok","message":)"
                                               : R"({"status":"Error","message":)";
  append_optional_string(out, response.message);
  out += R"(,"path":)";
  if (response.path) {
    std::string scratch;  // stays empty where a path is already UTF-8 bytes
    const std::optional<std::string_view> text = path_text(*response.path, scratch);
    if (!text) {
      out.resize(original_size);
      return std::unexpected(EncodeError{"path contains invalid UTF-8 characters"});
    }
    append_json_string(out, *text);
  } else {
    out += "null";
  }
  out += R"(,"keys":)";
  if (response.keys) {
    out.push_back('[');
    for (std::size_t i = 0; i < response.keys->size(); ++i) {
      if (i != 0) out.push_back(',');
      append_json_string(out, (*response.keys)[i]);
    }
    out.push_back(']');
  } else {
    out += "null";
  }
  out.push_back('}');
  return {};
}

}  // namespace marblecove::protocol
