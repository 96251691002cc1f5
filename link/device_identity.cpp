// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "device_identity.h"

#include <sys/sysmacros.h>

namespace kelvaro {

DeviceIdentity deviceIdentity(const struct stat& st) {
    return {S_ISCHR(st.st_mode), st.st_rdev, st.st_dev};
}

DeviceIdentity deviceIdentity(const struct statx& st) {
    // statx gives the numbers as separate major and minor fields, and makedev joins them so both
    // overloads yield comparable values for the same node.
    return {S_ISCHR(st.stx_mode), ::makedev(st.stx_rdev_major, st.stx_rdev_minor),
            ::makedev(st.stx_dev_major, st.stx_dev_minor)};
}

bool isPseudoTerminalNumber(dev_t number) {
    constexpr unsigned kFirstSlaveMajor = 136, kLastSlaveMajor = 143;
    const unsigned major = ::major(number);
    return major >= kFirstSlaveMajor && major <= kLastSlaveMajor;
}

bool sameDevice(const DeviceIdentity& wanted, const DeviceIdentity& other) {
    if (!wanted.character || !other.character || wanted.number != other.number) return false;
    // Outside the pty majors, an equal number is enough. A pty numbered 136:3 in another devpts
    // instance has a different filesystem and does not match.
    return !isPseudoTerminalNumber(wanted.number) || wanted.filesystem == other.filesystem;
}

}  // namespace kelvaro
