// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The device list of uego-doctor over a made-up /dev and /sys: which names count, what sysfs
// says about them, their by-id names and the Com item that reaches each.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "doctor_devices.h"
#include "doctor_report.h"
#include "fake_tty_class.h"
#include "unwrapped_text.h"
#include "temp_dir.h"

namespace kelvaro::doctor {
namespace {

namespace fs = std::filesystem;

// A made-up /dev, with its by-id folder, and /sys in a directory of their own.
class FakeRoots : public ::testing::Test {
protected:
    // The name picks the temporary directory, so each fixture below gets its own: FakeSystem
    // passes doctor-devices and UsbSystem doctor-usb.
    explicit FakeRoots(const char* name) : tmp(name) {}
    void SetUp() override {
        // An ASSERT inside SetUp returns only from this function, so each derived SetUp checks
        // HasFatalFailure before it goes on.
        ASSERT_TRUE(tmp.ok());
        roots.dev = tmp.file("dev");
        roots.sys = tmp.file("sys");
        // Only dev and dev/serial/by-id are created here; each fixture fills the sys side itself.
        fs::create_directories(roots.dev + "/serial/by-id");
    }

    test::TempDir tmp;
    SystemRoots roots;
};

class FakeSystem : public FakeRoots {
protected:
    FakeSystem() : FakeRoots("doctor-devices") {}
    void SetUp() override {
        FakeRoots::SetUp();
        if (HasFatalFailure()) return;
        // Each name becomes an empty regular file, not a character device, so the listing has only
        // the name to go by. Of the first seven names, only ttyS1 drops out, and it goes to the
        // placeholders; none of the last six appear.
        for (const char* name : {"ttyS0", "ttyS1", "ttyS2", "ttyS10", "ttyUSB0", "ttyUSB1", "ttyACM0",
                                 // not serial devices of ours
                                 "tty1", "ttyS", "ttyUSBx", "ttyACM-1", "console", "ttyprintk"})
            std::ofstream(roots.dev + "/" + name);
        uart("ttyS0", 4);
        uart("ttyS1", 0);  // a placeholder node: the kernel found no UART
        // ttyS2 gets no sysfs entry at all while ttyS1 has type 0. The expected listing keeps the
        // first and sets the second aside, so a missing type file is not read as zero.
        uart("ttyS10", 10);
        // These driver links dangle because nothing is created under sys/bus. The expected driver
        // names therefore come from the link text itself.
        driver("ttyUSB0", "ftdi_sio");
        driver("ttyACM0", "cdc_acm");
        // A relative target: resolved from dev/serial/by-id, ../../ttyUSB0 lands on dev/ttyUSB0.
        fs::create_symlink("../../ttyUSB0", roots.dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
        // An absolute target, so both link forms are covered.
        fs::create_symlink(roots.dev + "/ttyUSB1", roots.dev + "/serial/by-id/usb-1a86_USB_Serial-if00-port0");
        // A link to a node that does not exist; no listed device may claim it.
        fs::create_symlink("../../ttyUSB7", roots.dev + "/serial/by-id/usb-gone-if00-port0");
        // The PortMap lists Com1 to Com4 in order. ttyS1 sits at Com2 but is a placeholder, so no
        // listed device shows Com2. ttyS2, ttyS10 and ttyUSB1 get no Com item.
        ports = {roots.dev + "/ttyS0", roots.dev + "/ttyS1", roots.dev + "/ttyUSB0", roots.dev + "/ttyACM0"};
    }
    // Writes sys/class/tty/<name>/type as a number and a newline; the report turns it into a UART
    // name through uartTypeName.
    void uart(const std::string& name, int type) {
        fs::create_directories(roots.sys + "/class/tty/" + name);
        std::ofstream(roots.sys + "/class/tty/" + name + "/type") << type << "\n";
    }
    // Makes sys/class/tty/<name>/device with a driver symlink whose last path part is driverName.
    void driver(const std::string& name, const std::string& driverName) {
        const std::string device = roots.sys + "/class/tty/" + name + "/device";
        fs::create_directories(device);
        fs::create_symlink("../../../../bus/usb/drivers/" + driverName, device + "/driver");
    }

    PortMap ports;
};

// The expected order is numeric within each prefix: ttyS2 comes before ttyS10, though as text
// ttyS10 sorts first. Prefixes are grouped as ttyS, then ttyUSB, then ttyACM.
TEST_F(FakeSystem, ListsSerialNamesInNaturalOrderWithWhatSysfsSays) {
    const DeviceListing listing = listSerialDevices(roots, ports);
    struct Expected {
        const char* name;
        DeviceKind kind;
        std::optional<int> uartType;
        const char* driver;
        std::optional<TComPortNumber> com;
    };
    const std::vector<Expected> expected = {
        {"ttyS0", DeviceKind::BuiltIn, 4, "", pnCOM1},
        {"ttyS2", DeviceKind::BuiltIn, std::nullopt, "", std::nullopt},  // sysfs silent: kept
        {"ttyS10", DeviceKind::BuiltIn, 10, "", std::nullopt},
        {"ttyUSB0", DeviceKind::UsbSerial, std::nullopt, "ftdi_sio", pnCOM3},
        {"ttyUSB1", DeviceKind::UsbSerial, std::nullopt, "", std::nullopt},
        {"ttyACM0", DeviceKind::UsbModem, std::nullopt, "cdc_acm", pnCOM4},
    };
    // ASSERT, not EXPECT, because the loop indexes listing.devices up to the expected count.
    ASSERT_EQ(listing.devices.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const SerialDevice& d = listing.devices[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(d.name, expected[i].name);
        EXPECT_EQ(d.path, roots.dev + "/" + expected[i].name);
        EXPECT_EQ(d.kind, expected[i].kind);
        EXPECT_EQ(d.uartType, expected[i].uartType);
        EXPECT_EQ(d.driver, expected[i].driver);
        EXPECT_EQ(d.com, expected[i].com);
    }
    // Placeholders hold bare names, not paths.
    EXPECT_EQ(listing.placeholders, std::vector<std::string>{"ttyS1"});
}

TEST_F(FakeSystem, ByIdNamesFollowRelativeAndAbsoluteLinks) {
    const DeviceListing listing = listSerialDevices(roots, ports);
    // Returns an empty vector for a name that is not listed, which is the same as a listed device
    // with no by-id links.
    auto byId = [&](const std::string& name) {
        for (const auto& d : listing.devices)
            if (d.name == name) return d.byId;
        return std::vector<std::string>{};
    };
    EXPECT_EQ(byId("ttyUSB0"),
              std::vector<std::string>{roots.dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"});
    EXPECT_EQ(byId("ttyUSB1"), std::vector<std::string>{roots.dev + "/serial/by-id/usb-1a86_USB_Serial-if00-port0"});
    // ttyS0 has no link, and the dangling usb-gone link attaches to no device.
    EXPECT_TRUE(byId("ttyS0").empty());
}

TEST_F(FakeSystem, MissingDirectoriesGiveAnEmptyList) {
    // Only dev moves. sys still holds the ttyS and USB entries, yet both lists stay empty, so
    // sysfs entries without a dev node add nothing here.
    roots.dev = tmp.file("nothing-here");
    const DeviceListing listing = listSerialDevices(roots, ports);
    EXPECT_TRUE(listing.devices.empty());
    EXPECT_TRUE(listing.placeholders.empty());
}

TEST_F(FakeSystem, ReportShowsDevicesComItemsAndWhatToDoNext) {
    const DeviceListing listing = listSerialDevices(roots, ports);
    // One DeviceCheck per Com item: Com1 ready, Com2 present with no UART, Com3 needing the
    // dialout group, and Com4 left default, which the report shows as not present.
    std::array<DeviceCheck, 4> checks{};
    checks[0].exists = checks[0].isCharDevice = true;
    checks[0].access.kind = AccessVerdict::Allowed;
    checks[1].exists = checks[1].isCharDevice = checks[1].noUart = true;
    checks[2].exists = checks[2].isCharDevice = true;
    checks[2].access = {AccessVerdict::NeedsGroup, "Only the group dialout may open it.", "sudo adduser bob dialout"};
    // The last argument lists running programs by PID and name; here it produces the ModemManager
    // line.
    const std::string text = listingReport(listing, PortTable{ports, {}}, checks, {{812, "ModemManager"}});
    // UART 16C950 comes from type 10 on ttyS10, and the left-out line counts the single
    // placeholder, ttyS1.
    for (const std::string& s : std::vector<std::string>{
             "built-in serial port (UART 16550A)",
             "built-in serial port (UART 16C950)",
             "USB serial adapter (driver ftdi_sio)",
             "USB modem-class device (driver cdc_acm)",
             "also " + roots.dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
             "left out: 1 ttyS node without a UART behind: ttyS1",
             "Com1  " + roots.dev + "/ttyS0",
             "ready: Kelvaro UEGO can open it",
             "no UART behind it",
             "you may not open it",
             "Fix: sudo adduser bob dialout",
             "not present",
             roots.dev + "/ttyUSB1 is reached by no Com item",
             "ModemManager is running (PID 812)",
             "uego-doctor --com 1",
         }) {
        EXPECT_NE(text.find(s), std::string::npos) << "missing: " << s << "\n" << text;
    }
    // Each device line ends with the Com item that reaches it.
    const auto line = text.substr(text.find(roots.dev + "/ttyUSB0 "));
    EXPECT_LT(line.find("Com3"), line.find('\n')) << text;
}

// Three adapters, plugged in against the socket order: the report says which two the Com
// items reach and why, from the same table the window's serial component uses.
class UsbSystem : public FakeRoots {
protected:
    UsbSystem() : FakeRoots("doctor-usb") {}
    void SetUp() override {
        FakeRoots::SetUp();
        if (HasFatalFailure()) return;
        // The plug order runs against the socket order. Sockets 1-1.2, 1-3 and 2-1 sort as
        // ttyUSB1, ttyUSB0, ttyUSB2, so Com3 reaches ttyUSB1, Com4 reaches ttyUSB0, and ttyUSB2 is
        // reached by none.
        plug("ttyUSB0", "1-3:1.0", "ftdi_sio");
        plug("ttyUSB1", "1-1.2:1.0", "ch341");
        plug("ttyUSB2", "2-1:1.0", "cp210x");
        fs::create_symlink("../../ttyUSB0", roots.dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    }
    void plug(const std::string& name, const std::string& interface, const std::string& driver) {
        sys.usbSerial(name, interface, driver, 0);
        // The dev node is an empty file that sits beside the sysfs entry FakeTtyClass writes.
        std::ofstream(roots.dev + "/" + name);
    }
    std::string report() {
        // The listing takes its Com paths from the table that was read from sysfs, so the listing
        // and the Com lines of the report name the same devices.
        const PortTable table = comPortTable(roots.sys + "/class/tty", roots.dev);
        const DeviceListing listing = listSerialDevices(roots, table.devices);
        std::array<DeviceCheck, 4> checks{};
        for (auto& c : checks) {
            c.exists = c.isCharDevice = true;
            c.access.kind = AccessVerdict::Allowed;
        }
        // Com1 and Com2 show as not present; Com3 and Com4 show as ready.
        checks[0].exists = checks[1].exists = false;
        return listingReport(listing, table, checks, {});
    }

    // Members are built after the base class, so tmp already exists; this writes into the same sys
    // path that SetUp later stores in roots.sys.
    test::FakeTtyClass sys{tmp.file("sys")};
};

TEST_F(UsbSystem, ReportSaysWhichDeviceEachUsbItemReachesAndWhy) {
    const std::string text = report();
    for (const std::string& s : std::vector<std::string>{
             "Com3  " + roots.dev + "/ttyUSB1  ready",
             "Com3 is the first USB serial device in the order of the USB sockets: socket 1-1.2, interface 0, "
             "driver ch341.",
             "Com4  " + roots.dev + "/ttyUSB0  ready",
             "Com4 is the second USB serial device in the order of the USB sockets: socket 1-3, interface 0, "
             "driver ftdi_sio, " +
                 roots.dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0.",
             roots.dev + "/ttyUSB2 is reached by no Com item",
             "uego-doctor --com 3",
         }) {
        // The report wraps long lines, so the text is unwrapped before the long sentences are
        // searched.
        EXPECT_NE(test::unwrapped(text).find(s), std::string::npos) << "missing: " << s << "\n" << text;
    }
    const auto line = text.substr(text.find(roots.dev + "/ttyUSB0 "));
    EXPECT_LT(line.find("Com4"), line.find('\n')) << text;
}

TEST_F(UsbSystem, WithOneAdapterComFourReachesNothingAndSaysSo) {
    // Only the sysfs entries go; the dev nodes of ttyUSB0 and ttyUSB2 stay, yet the report then
    // finds one adapter for Com3 and none for Com4.
    fs::remove(sys.classDir() + "/ttyUSB0");
    fs::remove(sys.classDir() + "/ttyUSB2");
    const std::string text = test::unwrapped(report());
    for (const std::string& s : std::vector<std::string>{
             "Com3  " + roots.dev + "/ttyUSB1  ready",
             "Com4  (none)",
             "no device now",
             "Com4 is the second USB serial device (ttyUSB*, ttyACM*) in the order of the USB sockets, "
             "and only one is plugged in now.",
         }) {
        EXPECT_NE(text.find(s), std::string::npos) << "missing: " << s << "\n" << text;
    }

    OpenFailure f;
    f.com = pnCOM4;
    f.reason = "no such device";
    // The table is read again after the removals, so Com4 has no device here either.
    f.table = comPortTable(roots.sys + "/class/tty", roots.dev);
    f.listing = listSerialDevices(roots, f.table.devices);
    const std::string failure = test::unwrapped(openFailureReport(f));
    // rfind at position 0 is a starts-with test. f.path is left unset here, and the expected text
    // then has no path after Com4.
    EXPECT_EQ(failure.rfind("Cannot open Com4: no such device. Com4 is the second", 0), 0u) << failure;
    EXPECT_NE(failure.find("only one is plugged in now"), std::string::npos) << failure;
}

// Known type numbers give a UART name; any other number falls back to "type" followed by the
// number.
TEST(DoctorDevices, UartTypeNames) {
    EXPECT_EQ(uartTypeName(4), "16550A");
    EXPECT_EQ(uartTypeName(1), "8250");
    EXPECT_EQ(uartTypeName(99), "type 99");
}

}  // namespace
}  // namespace kelvaro::doctor
