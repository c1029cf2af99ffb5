#include "platform/huge_pages.hpp"

#include <sys/mman.h>

namespace marblecove::platform {

void advise_huge_pages(std::byte* address, std::size_t size) {
  // EINVAL where the kernel has no transparent huge pages: a hint lost.
  if (address != nullptr && size >= huge_page_size) (void)::madvise(address, size, MADV_HUGEPAGE);
}

}  // namespace marblecove::platform
