#include <ostream>

#include <gtest/gtest.h>

#include "port_names.h"

namespace kelvaro {
namespace {

struct NameCase {
    TComPortNumber number;
    const char* name;
    const char* device;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class PortNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(PortNames, ComItemNamesItsDevice) {
    const NameCase& c = GetParam();
    EXPECT_EQ(comName(c.number), c.name);
    EXPECT_EQ(defaultPortMap()[c.number], c.device);
}

INSTANTIATE_TEST_SUITE_P(AllFour, PortNames,
                         ::testing::Values(NameCase{pnCOM1, "Com1", "/dev/ttyS0"},
                                           NameCase{pnCOM2, "Com2", "/dev/ttyS1"},
                                           NameCase{pnCOM3, "Com3", "/dev/ttyUSB0"},
                                           NameCase{pnCOM4, "Com4", "/dev/ttyACM0"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvaro
