// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// Which device each Com item opens. Com1 and Com2 are the built-in ports; Com3 and Com4 are the
// first two USB serial devices in the order of the USB sockets they are plugged into, so an
// adapter keeps its item whatever the plug order, and one plugged in later is found at the next
// open.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "comm_port_types.h"

namespace kelvaro {

// Device path for each Com item, indexed by TComPortNumber; empty: no device behind the item.
using PortMap = std::array<std::string, 4>;

inline constexpr const char* kTtyClassDir = "/sys/class/tty";
inline constexpr const char* kDeviceDir = "/dev";

// A ttyUSB* or ttyACM* device of the tty class and the USB socket it hangs on.
struct UsbSerialDevice {
    std::string name;    // kernel name: "ttyUSB1"
    std::string path;    // its node in the device directory: "/dev/ttyUSB1"
    std::string socket;  // bus and port chain: "1-2.3" is bus 1, root port 2, hub port 3
    unsigned configuration = 0;
    unsigned interface = 0;
    unsigned port = 0;   // the port within the interface (a multi-port chip); else the tty number
    std::string driver;  // "ftdi_sio", "cdc_acm"; empty when sysfs names none
};

struct PortTable {
    PortMap devices;                   // Com1..Com4 now
    std::vector<UsbSerialDevice> usb;  // every USB serial device, in socket order: Com3, Com4, others
};

// The built-in port behind Com1 or Com2 (Com3 and Com4 have none): <deviceDir>/ttyS0, ttyS1.
std::string builtInPortPath(TComPortNumber number, const std::string& deviceDir = kDeviceDir);

// The Com table of the tty class in ttyClassDir (a listing shaped like /sys/class/tty): Com1
// <deviceDir>/ttyS0, Com2 <deviceDir>/ttyS1, Com3 and Com4 the first and second USB serial
// device ordered by bus, hub ports, configuration, interface and port, in number order. An
// entry without a resolvable device link, off USB, or of another name is left out.
PortTable comPortTable(const std::string& ttyClassDir = kTtyClassDir, const std::string& deviceDir = kDeviceDir);

// Where the serial component finds the device of a Com item when it opens it: the table of a
// tty class (the system's unless a test names another tree), or a fixed map.
class PortSource {
public:
    PortSource();  // /sys/class/tty and /dev
    PortSource(std::string ttyClassDir, std::string deviceDir);
    PortSource(PortMap fixed);  // NOLINT(google-explicit-constructor): a map is a source

    std::string device(TComPortNumber number) const;

private:
    std::optional<PortMap> m_fixed;
    std::string m_ttyClassDir = kTtyClassDir;
    std::string m_deviceDir = kDeviceDir;
};

// Menu caption of a Com number: "Com1" .. "Com4".
std::string comName(TComPortNumber number);

}  // namespace kelvaro
