/*
 * Advising huge pages does nothing here; both arguments are ignored.
 */
#include "platform/huge_pages.hpp"

namespace marblecove::platform {

void advise_huge_pages(std::byte*, std::size_t) {}

}  // namespace marblecove::platform
