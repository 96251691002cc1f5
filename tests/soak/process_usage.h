// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// What a long run may not let grow: open descriptors and memory of this process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime; g++ does not install its header.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace kelvaro::soak {

// Entries of /proc/self/fd, without the one the listing itself holds.
inline int openFdCount() {
    int count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count - 1;
}

// Resident set in bytes, from /proc/self/statm.
inline std::int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// AddressSanitizer keeps freed blocks resident in its quarantine (256 MB by default), so under
// it the resident set grows with every allocation; its count of live heap bytes does not.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr const char* kMemoryMeasure = "live heap";
inline std::int64_t memoryInUse() {
    return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
}
#else
inline constexpr const char* kMemoryMeasure = "RSS";
inline std::int64_t memoryInUse() {
    return residentBytes();
}
#endif

}  // namespace kelvaro::soak
