// The owner of a mapping, the same on every system; the calls that make and
// end a mapping are in each system's folder.
#include "platform/file_mapping.hpp"

#include <utility>

namespace marblecove::platform {

FileMapping::FileMapping(FileMapping&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)), size_(std::exchange(other.size_, 0)) {}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
  if (this != &other) {
    unmap_view(address_, size_);
    address_ = std::exchange(other.address_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

FileMapping::~FileMapping() {
  unmap_view(address_, size_);
}

std::byte* FileMapping::release() {
  size_ = 0;
  return std::exchange(address_, nullptr);
}

}  // namespace marblecove::platform
