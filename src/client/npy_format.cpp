/*
 * Turns an element type and shape into the bytes that precede an array's data, and turns such
 * bytes back into a checked Header. Both directions go through item_size, so a type refused on
 * writing is refused on reading too. Writing builds the dict text first and pads it afterwards,
 * because the padding depends on the text's length. Reading checks the fixed prefix, cuts out the
 * dict by its stated length, walks it with a Literal cursor, and last compares the computed data
 * size with the bytes that remain.
 */
#include "client/npy_format.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

namespace marblecove::npy {

namespace {

constexpr std::string_view magic = "\x93NUMPY";
constexpr std::size_t alignment = 64;  // numpy's ARRAY_ALIGN
// numpy leaves room for the first axis to grow to this many digits, so
// that appending rewrites the header in place; its own files carry it.
constexpr std::size_t growth_digits = 21;

// Dividing the limit by a tests for overflow without overflowing, and the a != 0 guard keeps the
// division defined. Since a is taken by value, product may be the very variable passed as a, as in
// read_header. On false, product is left as it was.
bool multiply(std::size_t a, std::size_t b, std::size_t& product) {
  if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) return false;
  product = a * b;
  return true;
}

std::string shape_text(std::span<const std::size_t> shape) {
  std::string text = "(";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  if (shape.size() == 1) text += ",";
  return text + ")";
}

// A cursor over the header's dict literal: the few Python literals that
// numpy writes there, nothing more.
class Literal {
 public:
  explicit Literal(std::string_view text) : text_(text) {}

  void skip_blanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
  }
  // A failed take moves past blanks at most, so a caller can try another character at the same
  // place. The optional commas and closing brackets in read_shape and read_header depend on this.
  bool take(char wanted) {
    skip_blanks();
    if (at_ < text_.size() && text_[at_] == wanted) {
      ++at_;
      return true;
    }
    return false;
  }
  bool take_word(std::string_view word) {
    skip_blanks();
    if (text_.substr(at_).starts_with(word)) {
      at_ += word.size();
      return true;
    }
    return false;
  }
  // A string in single or double quotes, without escapes.
  std::optional<std::string_view> string() {
    skip_blanks();
    if (at_ >= text_.size() || (text_[at_] != '\'' && text_[at_] != '"')) return std::nullopt;
    const char quote = text_[at_++];
    const auto end = text_.find(quote, at_);
    if (end == std::string_view::npos) return std::nullopt;
    const auto inside = text_.substr(at_, end - at_);
    if (inside.find('\\') != std::string_view::npos) return std::nullopt;
    at_ = end + 1;
    return inside;
  }
  std::optional<std::size_t> whole_number() {
    skip_blanks();
    std::size_t value = 0;
    // For an unsigned type from_chars takes no sign, so "-1" fails here, as does a number too big
    // for size_t. The cursor then stays on the number's first character.
    const auto [end, error] =
        std::from_chars(text_.data() + at_, text_.data() + text_.size(), value);
    if (error != std::errc{}) return std::nullopt;
    at_ = static_cast<std::size_t>(end - text_.data());
    return value;
  }
  // What is left, which must be blanks up to the final line feed.
  bool only_padding_left() const {
    for (std::size_t i = at_; i + 1 < text_.size(); ++i) {
      if (text_[i] != ' ' && text_[i] != '\t') return false;
    }
    return at_ < text_.size() && text_.back() == '\n';
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

std::expected<std::vector<std::size_t>, std::string> read_shape(Literal& literal) {
  if (!literal.take('(')) return std::unexpected("the shape is not a tuple");
  std::vector<std::size_t> shape;
  if (literal.take(')')) return shape;
  // Each round reads a number, an optional comma, then an optional closing bracket. "(3, 4)" goes
  // 3, comma, no bracket, then 4, no comma, bracket. "(3, 4,)" passes too, while "(3 4)" stops at
  // the missing comma.
  for (;;) {
    const auto length = literal.whole_number();
    if (!length) return std::unexpected("the shape holds something other than whole numbers");
    shape.push_back(*length);
    const bool comma = literal.take(',');
    if (literal.take(')')) {
      // Python's one-element tuple needs its comma: "(5)" is not a tuple.
      if (shape.size() == 1 && !comma) return std::unexpected("the shape is not a tuple");
      return shape;
    }
    if (!comma) return std::unexpected("the shape tuple is malformed");
  }
}

}  // namespace

std::expected<std::size_t, std::string> item_size(std::string_view descr) {
  const auto refuse = [&] {
    return std::unexpected("the element type '" + std::string(descr) +
                           "' is not one of b1, i1-i8, u1-u8, f2-f8, c8, c16 with an explicit "
                           "byte order ('<', '>', or '|' for one byte)");
  };
  if (descr.size() < 3) return refuse();
  const char order = descr[0];
  const char kind = descr[1];
  std::size_t size = 0;
  const auto digits = descr.substr(2);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  if (error != std::errc{} || end != digits.data() + digits.size()) return refuse();
  bool known = false;
  switch (kind) {
    case 'b':
      known = size == 1;
      break;
    case 'i':
    case 'u':
      known = size == 1 || size == 2 || size == 4 || size == 8;
      break;
    case 'f':
      known = size == 2 || size == 4 || size == 8;
      break;
    case 'c':
      known = size == 8 || size == 16;
      break;
    default:
      break;
  }
  if (!known) return refuse();
  // One byte has no order ('|'; '<' and '>' mean the same); a wider one
  // must say which it has.
  if (order == '|' ? size != 1 : order != '<' && order != '>') return refuse();
  return size;
}

std::expected<std::string, std::string> write_header(std::string_view descr,
                                                     std::span<const std::size_t> shape) {
  // This check also lets descr go between quotes unescaped: an accepted one is an order mark, a
  // kind letter and digits.
  if (auto size = item_size(descr); !size) return std::unexpected(size.error());
  std::string dict = "{'descr': '" + std::string(descr) +
                     "', 'fortran_order': False, 'shape': " + shape_text(shape) + ", }";
  if (!shape.empty()) {
    const auto first = std::to_string(shape[0]).size();
    // The spaces go after the closing brace, so digits plus spaces come to 21: a first axis of 3
    // gets 20 spaces and one of 1000 gets 17, and the dict keeps its length.
    if (first < growth_digits) dict.append(growth_digits - first, ' ');
  }
  // magic, two version bytes, the length field, the dict, its line feed.
  const std::size_t text = dict.size() + 1;
  // The two-byte length field is tried first, and the four-byte one serves when length exceeds
  // 0xFFFF. Padding is worked out anew because the wider field shifts what follows. For "<f8" and
  // (3, 4) the dict has 59 characters plus 20 growth spaces, so text is 80, unpadded is 6 + 2 + 2
  // + 80 = 90, padding is 64 - 26 = 38, length is 118 and the whole header 128 bytes.
  for (const std::size_t field : {std::size_t{2}, std::size_t{4}}) {
    const std::size_t unpadded = magic.size() + 2 + field + text;
    const std::size_t padding = (alignment - unpadded % alignment) % alignment;
    const std::size_t length = text + padding;
    if (field == 2 && length > 0xFFFF) continue;
    std::string header(magic);
    header += static_cast<char>(field == 2 ? 1 : 2);
    header += '\0';
    // Low byte first, whatever the host's byte order: 118 becomes 0x76, 0x00.
    for (std::size_t i = 0; i < field; ++i) header += static_cast<char>((length >> (8 * i)) & 0xFF);
    header += dict;
    header.append(padding, ' ');
    header += '\n';
    return header;
  }
  return std::unexpected("the array's header does not fit in a .npy file");
}

std::expected<Header, std::string> read_header(std::span<const std::byte> file) {
  const std::string_view bytes(reinterpret_cast<const char*>(file.data()), file.size());
  if (!bytes.starts_with(magic) || bytes.size() < magic.size() + 2) {
    return std::unexpected("the file does not start with the .npy magic string");
  }
  const auto major = static_cast<unsigned char>(bytes[magic.size()]);
  const auto minor = static_cast<unsigned char>(bytes[magic.size() + 1]);
  if ((major != 1 && major != 2) || minor != 0) {
    return std::unexpected(".npy format version " + std::to_string(major) + "." +
                           std::to_string(minor) + " is not read here (only 1.0 and 2.0)");
  }
  const std::size_t field = major == 1 ? 2 : 4;
  const std::size_t start = magic.size() + 2 + field;
  if (bytes.size() < start) return std::unexpected("the file ends inside the .npy header");
  std::size_t length = 0;
  for (std::size_t i = 0; i < field; ++i) {
    // Going through unsigned char keeps bytes of 0x80 and up from sign-extending into the higher
    // bits.
    length |= std::size_t{static_cast<unsigned char>(bytes[magic.size() + 2 + i])} << (8 * i);
  }
  // Written as a subtraction, which cannot wrap after the check on start above; start + length
  // could, with a 32-bit size_t.
  if (length > bytes.size() - start) return std::unexpected("the file ends inside the .npy header");
  Literal literal(bytes.substr(start, length));
  Header header;
  header.data_offset = start + length;
  bool has_descr = false, has_order = false, has_shape = false;
  if (!literal.take('{')) return std::unexpected("the .npy header is not a dict");
  while (!literal.take('}')) {
    const auto name = literal.string();
    if (!name || !literal.take(':')) return std::unexpected("the .npy header's dict is malformed");
    if (*name == "descr") {
      const auto descr = literal.string();
      if (!descr) {
        return std::unexpected("the element type is not a plain type string (a structured type?)");
      }
      header.descr = *descr;
      has_descr = true;
    } else if (*name == "fortran_order") {
      if (literal.take_word("True")) {
        header.fortran_order = true;
      } else if (!literal.take_word("False")) {
        return std::unexpected("fortran_order is neither True nor False");
      }
      has_order = true;
    } else if (*name == "shape") {
      auto shape = read_shape(literal);
      if (!shape) return std::unexpected(shape.error());
      header.shape = std::move(*shape);
      has_shape = true;
    } else {
      return std::unexpected("the .npy header has an unknown entry '" + std::string(*name) + "'");
    }
    // After a comma the loop condition accepts the closing brace, so a trailing comma is fine.
    // Without a comma the brace must come now, and the break is needed because that brace has been
    // consumed.
    if (!literal.take(',')) {
      if (!literal.take('}')) return std::unexpected("the .npy header's dict is malformed");
      break;
    }
  }
  if (!has_descr || !has_order || !has_shape) {
    return std::unexpected("the .npy header lacks descr, fortran_order or shape");
  }
  if (!literal.only_padding_left()) {
    return std::unexpected("the .npy header does not end in padding and a line feed");
  }
  auto size = item_size(header.descr);
  if (!size) return std::unexpected(size.error());
  header.item_size = *size;
  // Starting from 1 gives an empty shape its one element. Once an axis of 0 makes the product 0,
  // later axes cannot overflow it.
  std::size_t count = 1;
  for (const std::size_t length_of_axis : header.shape) {
    if (!multiply(count, length_of_axis, count)) return std::unexpected("the shape is too large");
  }
  if (!multiply(count, header.item_size, header.data_size)) {
    return std::unexpected("the shape is too large");
  }
  // The subtraction cannot wrap, as the header's length was checked against the file above. With a
  // 128-byte header, shape (3, 4) and "<f8", the file must hold 128 + 96 = 224 bytes.
  // SharedArray::data relies on this to stay inside the mapping.
  if (bytes.size() - header.data_offset != header.data_size) {
    return std::unexpected("the header promises " + std::to_string(header.data_size) +
                           " bytes of data and the file holds " +
                           std::to_string(bytes.size() - header.data_offset));
  }
  return header;
}

}  // namespace marblecove::npy
