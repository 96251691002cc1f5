// The kelvaro-uego that end-to-end tests run: $KELVARO_UEGO_EXE (an installed one, say) or the
// one this build made (the including target defines KELVARO_UEGO_BUILT_EXE).
#pragma once

#include <cstdlib>
#include <string>

namespace kelvaro::testing {

inline std::string programUnderTest() {
    if (const char* exe = std::getenv("KELVARO_UEGO_EXE"); exe && *exe) return exe;
    return KELVARO_UEGO_BUILT_EXE;
}

}  // namespace kelvaro::testing
