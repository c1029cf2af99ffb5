#pragma once

namespace marblecove::platform {

// Which of the preferred system calls this Windows has; where one is missing
// (older Windows 10 builds, wine 8) its fallback serves. For tests.

// True when random bytes come from ProcessPrng, false for BCryptGenRandom.
bool random_source_is_process_prng();

// True when the temporary directory comes from GetTempPath2W, false for
// GetTempPathW.
bool temp_directory_uses_get_temp_path2();

}  // namespace marblecove::platform
