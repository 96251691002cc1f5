// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The serial devices a UEGO controller could be behind, found from the device directory and
// the kernel's sysfs, and the Com item that reaches each.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "comm_port_types.h"
#include "port_names.h"
#include "serial_lock.h"

namespace kelvaro::doctor {

// Where the system's directories are; tests point them at a temporary tree.
struct SystemRoots {
    std::string dev = "/dev";
    std::string sys = "/sys";
    std::string proc = "/proc";
    std::string lock{kSerialLockDirectory};
};

enum class DeviceKind {
    BuiltIn,    // ttyS*: a UART on the main board or an expansion card
    UsbSerial,  // ttyUSB*: a USB-serial adapter (FTDI, CH340, PL2303, CP210x ...)
    UsbModem,   // ttyACM*: a USB modem-class (CDC-ACM) device
};

struct SerialDevice {
    std::string name;  // "ttyUSB0"
    std::string path;  // the device root joined with the name
    DeviceKind kind = DeviceKind::BuiltIn;
    // ttyS* only: the kernel's UART type (0: no UART behind the node); none when sysfs does not say.
    std::optional<int> uartType;
    std::string driver;                 // kernel driver from sysfs ("ftdi_sio"), empty when unknown
    std::vector<std::string> byId;      // entries of <dev>/serial/by-id that lead to it, sorted
    std::optional<TComPortNumber> com;  // the Com item whose path is this device
};

struct DeviceListing {
    std::vector<SerialDevice> devices;      // in natural order: ttyS2 before ttyS10
    std::vector<std::string> placeholders;  // ttyS* names left out: the kernel reports no UART there
};

// Devices named ttyS<n>, ttyUSB<n> or ttyACM<n> in roots.dev (of any file type, so a plain
// directory can stand in for /dev). ttyS* nodes with UART type 0 go to placeholders.
DeviceListing listSerialDevices(const SystemRoots& roots, const PortMap& ports);

// The kernel's UART type of a ttyS* name (0: no UART); none when sysfs does not say.
std::optional<int> uartTypeOf(const SystemRoots& roots, const std::string& name);

// What the kernel's UART type number names: 4 -> "16550A"; "type N" for the rarer ones.
std::string uartTypeName(int type);

// "built-in serial port (UART 16550A)", "USB serial adapter (driver ftdi_sio)" ...
std::string describeDevice(const SerialDevice& device);

}  // namespace kelvaro::doctor
