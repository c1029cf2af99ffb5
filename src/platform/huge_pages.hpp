#pragma once

#include <cstddef>

namespace marblecove::platform {

// The size of a huge page, and the least size of a region worth asking
// huge pages for.
inline constexpr std::size_t huge_page_size = std::size_t{2} << 20;

// Asks the system to back the `size` bytes at `address` (anonymous memory or
// a shared file mapping) with 2 MiB pages where it can: the first touch of
// each 2 MiB then costs one fault instead of 512, and the processor keeps
// far fewer translations. Only a hint, and never an error: where the memory
// or the file system has no huge pages (a tmpfs mounted without `huge=`, a
// disk file system), nothing changes. Regions smaller than huge_page_size
// are left alone.
//
// Linux: madvise(MADV_HUGEPAGE); a tmpfs mounted with huge=advise honours it,
// one with huge=within_size or huge=always gives huge pages unasked.
// Windows: nothing; its large pages need the "lock pages in memory"
// privilege, are never paged out and cannot back a view of a file.
void advise_huge_pages(std::byte* address, std::size_t size);

}  // namespace marblecove::platform
