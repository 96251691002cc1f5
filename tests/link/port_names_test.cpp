// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The Com table over made-up tty classes: which device each item reaches for a given set of
// adapters and sockets, and what is left out.
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "fake_tty_class.h"
#include "port_names.h"
#include "temp_dir.h"

namespace kelvaro {
namespace {

using test::FakeTtyClass;

// Checks how comPortTable turns a sysfs-like tty class tree, which FakeTtyClass builds in a
// temporary directory, into the four Com devices and a list of USB serial devices. In every case
// Com1 and Com2 are expected to be ttyS0 and ttyS1 under the device directory, even when there is
// no tree at all. Com3 and Com4 take the first two USB ttys, ordered by bus, socket path,
// interface, port number and then tty number. Entries whose device does not resolve to a USB
// interface, or whose names are not ttyUSB<n> or ttyACM<n>, are expected to be left out, and
// PortSource is expected to read the tree again on every device() call.
TEST(PortNames, ComItemNames) {
    EXPECT_EQ(comName(pnCOM1), "Com1");
    EXPECT_EQ(comName(pnCOM2), "Com2");
    EXPECT_EQ(comName(pnCOM3), "Com3");
    EXPECT_EQ(comName(pnCOM4), "Com4");
}

// Driver name given to most fake adapters; the cases expect the order to follow sockets whatever
// the driver is.
const std::string kFtdi = "ftdi_sio";

// A directory that exists, so the link to it resolves.
std::string made(const std::string& dir) {
    // create_directories also makes missing parents and does not fail when the directory already
    // exists, so ttyS0 and ttyS1 can both point at serial8250.
    std::filesystem::create_directories(dir);
    return dir;
}

// One tree and the devices it should yield at Com3 and Com4; the test body fixes Com1 and Com2.
struct TreeCase {
    const char* what;
    // Runs after the entries every case shares, adding only what this case is about.
    std::function<void(FakeTtyClass&)> build;
    const char* com3;  // the device Com3 reaches; "" for none
    // Same rule as com3: the empty string when no device is expected.
    const char* com4;
};
// Lets gtest name a failing case by its what text instead of dumping its bytes.
void PrintTo(const TreeCase& c, std::ostream* os) {
    *os << c.what;
}

class ComTable : public ::testing::TestWithParam<TreeCase> {};

TEST_P(ComTable, MapsTheTreeToTheFourDevices) {
    const TreeCase& c = GetParam();
    test::TempDir tmp("com-table");
    ASSERT_TRUE(tmp.ok());
    // The fake class tree lives under a fresh temporary directory, so each case starts from
    // nothing but the entries below.
    FakeTtyClass sys(tmp.file("sys"));
    // What every machine has besides: built-in and virtual terminals.
    sys.entry("ttyS0", made(sys.root() + "/devices/platform/serial8250"));
    // ttyS1 shares ttyS0's platform device; both lie off USB, so neither can take Com3 or Com4.
    sys.entry("ttyS1", made(sys.root() + "/devices/platform/serial8250"));
    // tty0 and console get no device link, so they name no Com device.
    sys.entry("tty0");
    sys.entry("console");
    // The case's entries are made after the shared ones, and the expected order must not depend on
    // when an entry was made.
    c.build(sys);

    // With only the class directory given, device paths come out under /dev, as the expected
    // values show.
    const PortTable table = comPortTable(sys.classDir());
    // PortMap lists Com1 to Com4 in order; an empty string is a Com item with no device.
    EXPECT_EQ(table.devices, (PortMap{"/dev/ttyS0", "/dev/ttyS1", c.com3, c.com4}));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Trees, ComTable,
    ::testing::Values(
        TreeCase{"None", [](FakeTtyClass&) {}, "", ""},
        TreeCase{"OneModem", [](FakeTtyClass& s) { s.usbModem("ttyACM0", "1-2:1.0"); }, "/dev/ttyACM0", ""},
        TreeCase{"OneAdapter", [](FakeTtyClass& s) { s.usbSerial("ttyUSB0", "1-2:1.0", "ch341"); },
                 "/dev/ttyUSB0", ""},
        TreeCase{"TwoFtdiPluggedLeftFirst",
                 [](FakeTtyClass& s) {
                     // Socket 1-1 sorts before 1-2, so Com3 is ttyUSB0 here; the mirrored case
                     // below swaps the sockets, and the result follows the socket, not the tty
                     // number.
                     s.usbSerial("ttyUSB0", "1-1:1.0", kFtdi, 0);
                     s.usbSerial("ttyUSB1", "1-2:1.0", kFtdi, 0);
                 },
                 "/dev/ttyUSB0", "/dev/ttyUSB1"},
        TreeCase{"TwoFtdiPluggedRightFirst",
                 [](FakeTtyClass& s) {
                     // ttyUSB1 sits in the earlier socket 1-1, so it becomes Com3 even though its
                     // tty number is higher.
                     s.usbSerial("ttyUSB0", "1-2:1.0", kFtdi, 0);
                     s.usbSerial("ttyUSB1", "1-1:1.0", kFtdi, 0);
                 },
                 "/dev/ttyUSB1", "/dev/ttyUSB0"},
        TreeCase{"SocketNumbersInNumberOrder",
                 [](FakeTtyClass& s) {
                     // Socket ports compare as numbers, so 9 comes before 10, where string order
                     // would put 10 first.
                     s.usbSerial("ttyUSB0", "1-10:1.0", kFtdi, 0);
                     s.usbSerial("ttyUSB1", "1-9:1.0", kFtdi, 0);
                 },
                 "/dev/ttyUSB1", "/dev/ttyUSB0"},
        TreeCase{"OneAdapterInEachOfTwoHubs",
                 [](FakeTtyClass& s) {
                     // Hub paths compare part by part: 1-1.4 under root port 1 comes before 1-2.1
                     // under root port 2, whatever the drivers are.
                     s.usbSerial("ttyUSB0", "1-2.1:1.0", "cp210x", 0);
                     s.usbSerial("ttyUSB1", "1-1.4:1.0", "pl2303", 0);
                 },
                 "/dev/ttyUSB1", "/dev/ttyUSB0"},
        TreeCase{"HubPortsBeforeTheNextRootPort",
                 [](FakeTtyClass& s) {
                     // The order is 1-2.4.2, then 1-2.10, then 1-3: everything behind root port 2
                     // comes before root port 3, and inside the hub 4 comes before 10 as numbers.
                     s.usbSerial("ttyUSB0", "1-3:1.0", kFtdi, 0);
                     s.usbSerial("ttyUSB1", "1-2.4.2:1.0", kFtdi, 0);
                     s.usbSerial("ttyUSB2", "1-2.10:1.0", kFtdi, 0);
                 },
                 "/dev/ttyUSB1", "/dev/ttyUSB2"},
        TreeCase{"BusesInNumberOrder",
                 [](FakeTtyClass& s) {
                     // Buses also sort as numbers: bus 2 (ttyUSB1), then bus 3 (ttyACM0), then bus
                     // 10.
                     s.usbSerial("ttyUSB0", "10-1:1.0", kFtdi, 0);
                     s.usbModem("ttyACM0", "3-4:1.0");
                     s.usbSerial("ttyUSB1", "2-7:1.0", kFtdi, 0);
                 },
                 "/dev/ttyUSB1", "/dev/ttyACM0"},
        TreeCase{"ModemAndAdapterShareTheOrder",
                 [](FakeTtyClass& s) {
                     // Modems and adapters are sorted together, so the ttyACM modem in 1-1 takes
                     // Com3 ahead of the ttyUSB adapter in 1-2.
                     s.usbSerial("ttyUSB0", "1-2:1.0", kFtdi, 0);
                     s.usbModem("ttyACM0", "1-1:1.0");
                 },
                 "/dev/ttyACM0", "/dev/ttyUSB0"},
        TreeCase{"FourPortAdapterFollowsItsInterfaces",
                 [](FakeTtyClass& s) {
                     // Interfaces of one socket go by interface number: 1.0 (ttyUSB4), 1.1
                     // (ttyUSB0), 1.2, 1.3, and then socket 1-4; the tty numbers play no part.
                     s.usbSerial("ttyUSB4", "1-1:1.0", kFtdi, 0);  // a later socket than the others
                     s.usbSerial("ttyUSB2", "1-1:1.3", kFtdi, 0);
                     s.usbSerial("ttyUSB3", "1-1:1.2", kFtdi, 0);
                     s.usbSerial("ttyUSB0", "1-1:1.1", kFtdi, 0);
                     s.usbSerial("ttyUSB5", "1-4:1.0", kFtdi, 0);
                 },
                 "/dev/ttyUSB4", "/dev/ttyUSB0"},
        TreeCase{"PortsOfOneInterfaceByPortNumber",
                 [](FakeTtyClass& s) {
                     // All three ttys share interface 1-1:1.0, so the last argument, the port
                     // number, decides: 1 (ttyUSB1), 2 (ttyUSB2), 3 (ttyUSB0).
                     s.usbSerial("ttyUSB0", "1-1:1.0", "mos7840", 3);
                     s.usbSerial("ttyUSB1", "1-1:1.0", "mos7840", 1);
                     s.usbSerial("ttyUSB2", "1-1:1.0", "mos7840", 2);
                 },
                 "/dev/ttyUSB1", "/dev/ttyUSB2"},
        TreeCase{"PortsOfOneInterfaceWithoutPortNumberByTtyNumber",
                 [](FakeTtyClass& s) {
                     // No port number is given, so the tty number decides, compared as a number: 9
                     // comes before 10.
                     s.usbSerial("ttyUSB10", "1-1:1.0", "edgeport");
                     s.usbSerial("ttyUSB9", "1-1:1.0", "edgeport");
                 },
                 "/dev/ttyUSB9", "/dev/ttyUSB10"},
        TreeCase{"StaleEntryWithoutDevice",
                 [](FakeTtyClass& s) {
                     // An entry with no device link names no device and is skipped, so ttyUSB1
                     // moves up to Com3.
                     s.entry("ttyUSB0");
                     s.usbSerial("ttyUSB1", "1-5:1.0", kFtdi, 0);
                 },
                 "/dev/ttyUSB1", ""},
        TreeCase{"DeviceLinkLeadsNowhere",
                 [](FakeTtyClass& s) {
                     // A relative link that resolves to nothing and an absolute link to a
                     // directory that was never made; both are skipped, which leaves the modem in
                     // 1-3 as the only device.
                     s.entry("ttyUSB0", "../../../usb1/1-1/1-1:1.0/ttyUSB0");
                     s.entry("ttyACM0", s.root() + "/devices/gone/1-2:1.0");
                     s.usbModem("ttyACM1", "1-3:1.0");
                 },
                 "/dev/ttyACM1", ""},
        TreeCase{"DeviceLinkLoops",
                 [](FakeTtyClass& s) {
                     // Together with the entry's link target loop, this link back to device makes
                     // a cycle; the table is expected to finish and report no Com3 or Com4.
                     const std::string dir = s.entry("ttyUSB0", "loop");
                     EXPECT_EQ(::symlink("device", (dir + "/loop").c_str()), 0);
                 },
                 "", ""},
        TreeCase{"DeviceOffUsb",
                 [](FakeTtyClass& s) {
                     // These devices exist but sit under platform and PCI, not under a USB
                     // interface, so their ttyUSB and ttyACM names alone do not admit them.
                     s.entry("ttyUSB0", made(s.root() + "/devices/platform/fake-serial"));
                     s.entry("ttyACM0", made(s.root() + "/devices/pci0000:00/0000:00:16.3"));
                     s.usbSerial("ttyUSB1", "2-1:1.0", kFtdi, 0);
                 },
                 "/dev/ttyUSB1", ""},
        TreeCase{"OtherNamesOnUsbAreNotOurs",
                 [](FakeTtyClass& s) {
                     // gadget serial, a Bluetooth link, malformed names; then one of ours
                     for (const char* name : {"ttyGS0", "rfcomm0", "ttyUSB", "ttyUSBx", "ttyACM-1", "ttyUSB1a"})
                         s.usbSerial(name, "1-1:1.0", "other", 0);
                     // Every name in the loop above is rejected even though its device is on USB,
                     // so ttyACM7 is the only one admitted.
                     s.usbModem("ttyACM7", "1-9:1.0");
                 },
                 "/dev/ttyACM7", ""},
        TreeCase{"MalformedInterfaceNames",
                 [](FakeTtyClass& s) {
                     // Interface names with an empty port, a bus that is not a number, a trailing
                     // dot, no interface number, an interface that is not a number, and an
                     // eleven-digit port; each entry resolves, yet each is left out.
                     for (const auto& [name, where] : std::vector<std::pair<std::string, std::string>>{
                              {"ttyUSB0", "1-:1.0"}, {"ttyUSB1", "x-1:1.0"}, {"ttyUSB2", "1-1.:1.0"},
                              {"ttyUSB3", "1-1:1"}, {"ttyUSB4", "1-1:1.x"}, {"ttyUSB5", "1-99999999999:1.0"}})
                         s.entry(name, made(s.root() + "/devices/pci0000:00/usb1/" + where + "/" + name));
                     // The only well-formed interface name, so it alone reaches Com3.
                     s.usbSerial("ttyUSB6", "1-3:1.0", kFtdi, 0);
                 },
                 "/dev/ttyUSB6", ""},
        TreeCase{"PortNumberThatIsNoFileFallsBackToTheTtyNumber",
                 [](FakeTtyClass& s) {
                     // Called without a port number; the port_number entries made below, a FIFO
                     // and a directory, are not read as numbers, so the tty numbers decide:
                     // ttyUSB2 before ttyUSB3.
                     s.usbSerial("ttyUSB3", "1-1:1.0", "mos7840");
                     s.usbSerial("ttyUSB2", "1-1:1.0", "mos7840");
                     const std::string dir = s.interfaceDir("1-1:1.0");
                     // A FIFO would block a plain read; a directory and a link are no numbers either.
                     ::mkfifo((dir + "/ttyUSB3/port_number").c_str(), 0600);
                     std::filesystem::create_directory(dir + "/ttyUSB2/port_number");
                 },
                 "/dev/ttyUSB2", "/dev/ttyUSB3"}),
    [](const auto& info) { return std::string(info.param.what); });
// clang-format on

TEST(ComTable, MissingClassDirectoryLeavesComThreeAndFourEmpty) {
    // A missing class directory raises no error: Com1 and Com2 keep their fixed devices, and the
    // USB list stays empty.
    const PortTable table = comPortTable("/nonexistent/sys/class/tty", "/dev");
    EXPECT_EQ(table.devices, (PortMap{"/dev/ttyS0", "/dev/ttyS1", "", ""}));
    EXPECT_TRUE(table.usb.empty());
}

TEST(ComTable, ListsEveryUsbDeviceWithItsSocketDriverAndNode) {
    test::TempDir tmp("com-table");
    ASSERT_TRUE(tmp.ok());
    FakeTtyClass sys(tmp.file("sys"));
    // 3-1.2:1.1 splits into socket 3-1.2, configuration 1 and interface 1.
    sys.usbSerial("ttyUSB0", "3-1.2:1.1", kFtdi, 0);
    // A modem in configuration 2; its socket 3-1.1 sorts before 3-1.2, so it is first in the list
    // and becomes Com3.
    sys.usbModem("ttyACM0", "3-1.1:2.0");
    sys.usbSerial("ttyUSB1", "3-4:1.0", "mos7840", 2);

    // The second argument only prefixes node paths; nothing under /tmp/dev has to exist.
    const PortTable table = comPortTable(sys.classDir(), "/tmp/dev");
    ASSERT_EQ(table.usb.size(), 3u);
    struct Expected {
        const char* name;
        const char* path;
        const char* socket;
        unsigned configuration, interface, port;
        const char* driver;
    };
    // Sorted by socket: 3-1.1, then 3-1.2, then 3-4.
    const Expected expected[] = {
        {"ttyACM0", "/tmp/dev/ttyACM0", "3-1.1", 2, 0, 0, "cdc_acm"},
        {"ttyUSB0", "/tmp/dev/ttyUSB0", "3-1.2", 1, 1, 0, "ftdi_sio"},
        {"ttyUSB1", "/tmp/dev/ttyUSB1", "3-4", 1, 0, 2, "mos7840"},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].name);
        const UsbSerialDevice& d = table.usb[i];
        EXPECT_EQ(d.name, expected[i].name);
        EXPECT_EQ(d.path, expected[i].path);
        EXPECT_EQ(d.socket, expected[i].socket);
        EXPECT_EQ(d.configuration, expected[i].configuration);
        EXPECT_EQ(d.interface, expected[i].interface);
        EXPECT_EQ(d.port, expected[i].port);
        EXPECT_EQ(d.driver, expected[i].driver);
    }
    // Com3 and Com4 are the first two entries of the USB list.
    EXPECT_EQ(table.devices, (PortMap{"/tmp/dev/ttyS0", "/tmp/dev/ttyS1", "/tmp/dev/ttyACM0", "/tmp/dev/ttyUSB0"}));
}

// The tree is read again at every ask, so an adapter plugged in later is found.
TEST(ComTable, SourceReadsTheTreeAtEveryAsk) {
    test::TempDir tmp("com-table");
    ASSERT_TRUE(tmp.ok());
    FakeTtyClass sys(tmp.file("sys"));
    // Built while the tree is still empty, so a snapshot taken here would miss the adapters added
    // later.
    const PortSource source(sys.classDir(), "/dev");
    EXPECT_EQ(source.device(pnCOM3), "");
    sys.usbSerial("ttyUSB0", "1-2:1.0", kFtdi, 0);
    EXPECT_EQ(source.device(pnCOM3), "/dev/ttyUSB0");
    EXPECT_EQ(source.device(pnCOM4), "");
    // Plugged in second but in socket 1-1, so Com3 moves to it and the first adapter drops to
    // Com4.
    sys.usbSerial("ttyUSB1", "1-1:1.0", kFtdi, 0);
    EXPECT_EQ(source.device(pnCOM3), "/dev/ttyUSB1") << "the new adapter sits in an earlier socket";
    EXPECT_EQ(source.device(pnCOM4), "/dev/ttyUSB0");
    EXPECT_EQ(source.device(pnCOM1), "/dev/ttyS0");

    // Built from a fixed map, the source returns its entries as given and reads no tree.
    const PortSource fixed(PortMap{"a", "b", "c", "d"});
    EXPECT_EQ(fixed.device(pnCOM4), "d");
}

}  // namespace
}  // namespace kelvaro
