#pragma once

namespace marblecove::testing {

// How many times operator new (any form) has run in this process. Linking
// allocation_counter.cpp replaces the global allocation functions.
long allocation_count();

}  // namespace marblecove::testing
