// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// Which nodes and descriptors are one device: a real serial device under every node of its
// number, a pseudo-terminal only in its own devpts instance.
#include "device_identity.h"

#include <gtest/gtest.h>

#include <sys/sysmacros.h>

namespace kelvaro {
namespace {

// A table row: a label, two identities and whether sameDevice must call them one device. In each
// identity the bool marks a character device, then come the device number and the number of the
// file system the node lies on.
struct IdentityCase {
    const char* what;
    DeviceIdentity wanted;
    DeviceIdentity other;
    bool same;
};
// Lets gtest print a failing case by its label rather than as raw bytes.
void PrintTo(const IdentityCase& c, std::ostream* os) {
    *os << c.what;
}

// These values only have to differ from one another: file-system numbers for devtmpfs and two
// devpts instances, and device numbers for a serial port and a pseudo-terminal.
const dev_t kDevtmpfs = ::makedev(0, 5);
const dev_t kOurDevpts = ::makedev(0, 24);
const dev_t kContainerDevpts = ::makedev(0, 91);
const dev_t kTtyUsb0 = ::makedev(188, 0);
const dev_t kPts3 = ::makedev(136, 3);

// clang-format off
const IdentityCase kIdentityCases[] = {
    {"RealDeviceSameNode",            {true, kTtyUsb0, kDevtmpfs}, {true, kTtyUsb0, kDevtmpfs}, true},
    {"RealDeviceNodeElsewhere",       {true, kTtyUsb0, kDevtmpfs}, {true, kTtyUsb0, ::makedev(8, 1)}, true},
    {"RealDeviceOtherNumber",         {true, kTtyUsb0, kDevtmpfs}, {true, ::makedev(188, 1), kDevtmpfs}, false},
    {"PtyInItsInstance",              {true, kPts3, kOurDevpts}, {true, kPts3, kOurDevpts}, true},
    {"PtyOfTheSameNumberElsewhere",   {true, kPts3, kOurDevpts}, {true, kPts3, kContainerDevpts}, false},
    {"PtyNumberBeyondTheFirstMajor",  {true, ::makedev(143, 7), kOurDevpts}, {true, ::makedev(143, 7), kContainerDevpts}, false},
    {"PtyOtherNumberSameInstance",    {true, kPts3, kOurDevpts}, {true, ::makedev(136, 4), kOurDevpts}, false},
    {"NoCharacterDeviceWithTheNumber", {true, kTtyUsb0, kDevtmpfs}, {false, kTtyUsb0, kDevtmpfs}, false},
    {"NoCharacterDeviceWanted",       {false, kTtyUsb0, kDevtmpfs}, {true, kTtyUsb0, kDevtmpfs}, false},
};
// clang-format on

class SameDevice : public ::testing::TestWithParam<IdentityCase> {};

// Each case runs both ways round, so sameDevice must give the same answer whichever identity is
// passed first.
TEST_P(SameDevice, ByNumberAndForPseudoTerminalsByInstance) {
    const IdentityCase& c = GetParam();
    EXPECT_EQ(sameDevice(c.wanted, c.other), c.same);
    EXPECT_EQ(sameDevice(c.other, c.wanted), c.same) << "either way round";
}

INSTANTIATE_TEST_SUITE_P(Nodes, SameDevice, ::testing::ValuesIn(kIdentityCases),
                         [](const auto& info) { return std::string(info.param.what); });

// statx gives the numbers as separate major and minor fields. 136:3 and 0:24 are the values kPts3
// and kOurDevpts build with makedev, so both overloads must yield one identity. A regular file's
// mode must then clear the character flag.
TEST(DeviceIdentity, TakesTheNodeAndItsFileSystemFromStat) {
    struct stat st {};
    st.st_mode = S_IFCHR | 0620;
    st.st_rdev = kPts3;
    st.st_dev = kOurDevpts;
    const DeviceIdentity fromStat = deviceIdentity(st);
    struct statx sx {};
    sx.stx_mode = S_IFCHR | 0620;
    sx.stx_rdev_major = 136;
    sx.stx_rdev_minor = 3;
    sx.stx_dev_major = 0;
    sx.stx_dev_minor = 24;
    const DeviceIdentity fromStatx = deviceIdentity(sx);
    for (const DeviceIdentity& id : {fromStat, fromStatx}) {
        EXPECT_TRUE(id.character);
        EXPECT_EQ(id.number, kPts3);
        EXPECT_EQ(id.filesystem, kOurDevpts);
    }
    st.st_mode = S_IFREG | 0644;
    EXPECT_FALSE(deviceIdentity(st).character);
}

}  // namespace
}  // namespace kelvaro
