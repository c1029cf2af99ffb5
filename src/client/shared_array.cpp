/*
 * Puts a .npy header and its array into a shared region, and rebuilds the array's description from
 * such a region. Creating works out the header and the full size before it asks the client for a
 * region, then copies the header to the front. Opening goes the other way: it gets the region
 * first and takes type, shape and offset from the header in it. In both, the SharedArray takes
 * over the region, so the mapping lives as long as the array.
 */
#include "client/shared_array.hpp"

#include <cstdint>
#include <cstring>

#include "client/npy_format.hpp"

namespace marblecove {

namespace {

ClientError not_an_array(std::string_view where, const std::string& why) {
  return {ClientError::Kind::NotAnArray,
          (where.empty() ? std::string() : std::string(where) + ": ") + why};
}

}  // namespace

// Both create_array: in a fresh name's file, or in `reservation`'s.
std::expected<SharedArray, ClientError> create_array(Client& client, const Reservation* reservation,
                                                     std::span<const std::size_t> shape,
                                                     std::string_view dtype) {
  auto header = npy::write_header(dtype, shape);
  if (!header) return std::unexpected(not_an_array("", header.error()));
  // The same checks as a reader's: a shape whose data cannot be counted is
  // refused here, before a name is reserved.
  const auto item = npy::item_size(dtype);
  // No check is needed before the dereference: write_header has already put the same dtype through
  // item_size.
  std::size_t count = *item;
  for (const std::size_t length : shape) {
    // The zero test guards the division. An axis of 0 brings count to 0, which leaves an array
    // with a header and no data.
    if (length != 0 && count > SIZE_MAX / length) {
      return std::unexpected(not_an_array("", "the shape is too large"));
    }
    count *= length;
  }
  if (count > SIZE_MAX - header->size()) {
    return std::unexpected(not_an_array("", "the shape is too large"));
  }
  const std::size_t size = header->size() + count;
  // The size is never 0, even for an array without elements, because the header takes at least 64
  // bytes.
  auto region = reservation != nullptr ? client.create_shared(*reservation, size)
                                       : client.create_shared(size);
  if (!region) return std::unexpected(region.error());
  std::memcpy(region->bytes().data(), header->data(), header->size());
  SharedArray array(std::move(*region));
  array.dtype_ = std::string(dtype);
  array.shape_.assign(shape.begin(), shape.end());
  array.item_size_ = *item;
  // fortran_order_ keeps its default of false, which matches the "False" that write_header puts in
  // the dict.
  array.offset_ = header->size();
  array.size_ = count;
  return array;
}

std::expected<SharedArray, ClientError> create_array(Client& client,
                                                     std::span<const std::size_t> shape,
                                                     std::string_view dtype) {
  return create_array(client, nullptr, shape, dtype);
}

std::expected<SharedArray, ClientError> create_array(Client& client, const Reservation& reservation,
                                                     std::span<const std::size_t> shape,
                                                     std::string_view dtype) {
  return create_array(client, &reservation, shape, dtype);
}

std::expected<SharedArray, ClientError> open_array(Client& client, std::string_view key,
                                                   std::chrono::milliseconds wait) {
  auto region = client.open_shared(key, wait);
  if (!region) return std::unexpected(region.error());
  // The header owns copies of its text and shape, so nothing in it points into the region. If it
  // is refused, the region goes out of scope here and is unmapped.
  auto header = npy::read_header(region->bytes());
  if (!header) return std::unexpected(not_an_array(utf8_text(region->path()), header.error()));
  SharedArray array(std::move(*region));
  array.dtype_ = std::move(header->descr);
  array.shape_ = std::move(header->shape);
  array.fortran_order_ = header->fortran_order;
  array.item_size_ = header->item_size;
  array.offset_ = header->data_offset;
  array.size_ = header->data_size;
  return array;
}

}  // namespace marblecove
