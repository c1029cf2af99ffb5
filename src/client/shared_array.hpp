#pragma once

// Shared arrays: a shared region holding one array as a .npy file (numpy's
// own form), so that the file carries its shape and element type and opens
// in numpy too (numpy.load(path, mmap_mode="r")), and an array written here
// opens in the Python client's open_array, and the other way round.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client.hpp"

namespace marblecove {

// One array in a shared region: the .npy header at the file's start, the
// elements after it, aligned to 64 bytes as numpy aligns them.
class SharedArray {
 public:
  const std::string& key() const { return region_.key(); }
  const std::filesystem::path& path() const { return region_.path(); }

  // numpy's type string, e.g. "<f8" (little-endian double), ">i4", "|u1".
  const std::string& dtype() const { return dtype_; }
  // The length of each axis; empty for a 0-d array, which holds one element.
  const std::vector<std::size_t>& shape() const { return shape_; }
  // Whether the elements are in column-major order (only files written
  // elsewhere can be; create_array writes row-major).
  bool fortran_order() const { return fortran_order_; }
  std::size_t item_size() const { return item_size_; }

  // The elements, in the file's byte order. Writable for an array made by
  // create_array until it is sealed; read-only (a write faults) otherwise.
  std::span<std::byte> data() const { return region_.bytes().subspan(offset_, size_); }

  // The elements as T, which must be as wide as one element: an empty span
  // otherwise. The caller picks the T that matches dtype().
  template <typename T>
  std::span<T> values() const {
    if (sizeof(T) != item_size_) return {};
    return {reinterpret_cast<T*>(data().data()), size_ / sizeof(T)};
  }

  // As SharedRegion::seal.
  std::expected<void, ClientError> seal() { return region_.seal(); }
  const SharedRegion& region() const { return region_; }

 private:
  friend std::expected<SharedArray, ClientError> create_array(Client&, const Reservation*,
                                                              std::span<const std::size_t>,
                                                              std::string_view);
  friend std::expected<SharedArray, ClientError> open_array(Client&, std::string_view,
                                                            std::chrono::milliseconds);
  explicit SharedArray(SharedRegion region) : region_(std::move(region)) {}

  SharedRegion region_;
  std::string dtype_;
  std::vector<std::size_t> shape_;
  bool fortran_order_ = false;
  std::size_t item_size_ = 0;
  std::size_t offset_ = 0;
  std::size_t size_ = 0;
};

// Reserves a name and creates a shared array of `shape` and `dtype` (numpy's
// type string with an explicit byte order: "<f8", ">i2", "|u1", "|b1"; the
// kinds b, i, u, f, c), zero-filled, its header written, writable until
// sealed. An element type this library does not handle, or a shape too
// large, is a NotAnArray error, before anything is reserved.
std::expected<SharedArray, ClientError> create_array(Client& client,
                                                     std::span<const std::size_t> shape,
                                                     std::string_view dtype);

// As create_array, in the file of a name reserved beforehand (request_path).
std::expected<SharedArray, ClientError> create_array(Client& client, const Reservation& reservation,
                                                     std::span<const std::size_t> shape,
                                                     std::string_view dtype);

// Waits at most `wait` for the file recorded under `key` to exist and be
// sealed, as Client::open_shared(key, wait) does, maps it read-only and
// reads its header (.npy versions 1.0 and 2.0). A header that is not
// understood, an element type not handled, or data not exactly as long as
// the header says, is a NotAnArray error naming the path and the reason.
std::expected<SharedArray, ClientError> open_array(Client& client, std::string_view key,
                                                   std::chrono::milliseconds wait);

}  // namespace marblecove
