#include "platform/random_bytes.hpp"

#include <algorithm>

#include "platform/windows/preferred_calls.hpp"
#include "platform/windows/win32.hpp"

namespace marblecove::platform {

namespace {

using ProcessPrngFunction = BOOL(WINAPI*)(PBYTE, SIZE_T);

// ProcessPrng, the system's own generator, exists from Windows 10 on; it is
// looked up at run time because the import library does not declare it (and
// wine 8 lacks it).
ProcessPrngFunction process_prng() {
  static const ProcessPrngFunction function = [] {
    HMODULE module =
        ::LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return ProcessPrngFunction{};
    return reinterpret_cast<ProcessPrngFunction>(
        reinterpret_cast<void*>(::GetProcAddress(module, "ProcessPrng")));
  }();
  return function;
}

}  // namespace

bool random_source_is_process_prng() {
  return process_prng() != nullptr;
}

std::expected<void, OsError> fill_random_bytes(std::span<std::byte> bytes) {
  if (ProcessPrngFunction prng = process_prng()) {
    // Documented never to fail.
    prng(reinterpret_cast<PBYTE>(bytes.data()), bytes.size());
    return {};
  }
  while (!bytes.empty()) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
    const NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()),
                                              chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) return std::unexpected(OsError{static_cast<int>(ERROR_GEN_FAILURE)});
    bytes = bytes.subspan(chunk);
  }
  return {};
}

}  // namespace marblecove::platform
