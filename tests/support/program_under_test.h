// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The kelvaro-uego that end-to-end tests run: $KELVARO_UEGO_EXE (an installed one, say) or the
// one this build made (the including target defines KELVARO_UEGO_BUILT_EXE).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace kelvaro::test {

inline std::string programUnderTest() {
    if (const char* exe = std::getenv("KELVARO_UEGO_EXE"); exe && *exe) return exe;
    return KELVARO_UEGO_BUILT_EXE;
}

// The command that runs the program under test in a mount namespace of its own, with `device`
// bound over its Com1 device and `lockDir` over /var/lock, so that no other run on the machine
// meets its port or its lock file. Needs root.
inline std::vector<std::string> programOnPrivateCom1(const std::string& device, const std::string& lockDir) {
    return {"unshare",
            "--mount",
            "--propagation",
            "private",
            "--",
            "sh",
            "-c",
            "mount --bind \"$0\" /dev/ttyS0 && mount --bind \"$1\" /var/lock && exec \"$2\"",
            device,
            lockDir,
            programUnderTest()};
}

// A file at `path` to bind a pseudo-terminal over, made if the machine has none there and then
// removed again when this ends.
class MountTarget {
public:
    explicit MountTarget(std::string path) : m_path(std::move(path)) {
        if (!std::filesystem::exists(m_path)) {
            std::ofstream(m_path).put('\0');
            m_created = true;
        }
    }
    ~MountTarget() {
        if (m_created) std::filesystem::remove(m_path);
    }
    MountTarget(const MountTarget&) = delete;
    MountTarget& operator=(const MountTarget&) = delete;

private:
    std::string m_path;
    bool m_created = false;
};

}  // namespace kelvaro::test
