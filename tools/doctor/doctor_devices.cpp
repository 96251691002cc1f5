// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "doctor_devices.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace kelvaro::doctor {

namespace fs = std::filesystem;

namespace {

// Pairs a name prefix with the kind of device it stands for. parseName uses the first pattern
// whose prefix the name starts with.
struct NamePattern {
    std::string_view prefix;
    DeviceKind kind;
};

constexpr std::array<NamePattern, 3> kPatterns = {{
    {"ttyUSB", DeviceKind::UsbSerial},
    {"ttyACM", DeviceKind::UsbModem},
    {"ttyS", DeviceKind::BuiltIn},
}};

struct ParsedName {
    DeviceKind kind;
    unsigned number;
};

// After the prefix, the rest must be one or more decimal digits and nothing else. "ttyUSB12" gives
// {UsbSerial, 12}, while "ttyUSB", "ttyUSB1a", "ttyS-1" or a number too big for unsigned give
// none. Once a prefix matches, a bad suffix returns none at once and the later patterns are not
// tried.
std::optional<ParsedName> parseName(std::string_view name) {
    for (const auto& pattern : kPatterns) {
        if (name.substr(0, pattern.prefix.size()) != pattern.prefix) continue;
        const std::string_view digits = name.substr(pattern.prefix.size());
        unsigned number = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return {};
        return ParsedName{pattern.kind, number};
    }
    return {};
}

// Reads the first whitespace-separated integer of the file. A missing or unreadable file, or text
// that does not start with a number, gives none.
std::optional<int> readInt(const fs::path& path) {
    std::ifstream in(path);
    int value = 0;
    if (!(in >> value)) return {};
    return value;
}

// The driver's name is the last component of the target of the sysfs device/driver symlink. Any
// error, such as no link there, gives an empty string, which describeDevice shows as no driver.
std::string driverName(const fs::path& ttyDir) {
    std::error_code error;
    const fs::path target = fs::read_symlink(ttyDir / "device" / "driver", error);
    return error ? std::string() : target.filename().string();
}

// Purely lexical: it folds "." and ".." and repeated separators without touching the file system,
// so symlinks are not followed. "/dev/./ttyUSB0" compares equal to "/dev/ttyUSB0".
fs::path normal(const fs::path& path) {
    return path.lexically_normal();
}

}  // namespace

// Found keeps the number parsed from the name next to each device, so the final sort can order
// numerically.
DeviceListing listSerialDevices(const SystemRoots& roots, const PortMap& ports) {
    struct Found {
        SerialDevice device;
        unsigned number;
    };
    std::vector<Found> found;
    DeviceListing listing;
    std::error_code error;
    const fs::path sysTty = fs::path(roots.sys) / "class" / "tty";
    // The error_code overload makes a missing or unreadable roots.dev yield no entries instead of
    // throwing.
    for (const auto& entry : fs::directory_iterator(roots.dev, error)) {
        const std::string name = entry.path().filename().string();
        const auto parsed = parseName(name);
        if (!parsed) continue;
        SerialDevice device;
        device.name = name;
        // The path is always roots.dev joined with the name, the form that both the Com paths and
        // the by-id link targets are compared against below.
        device.path = (fs::path(roots.dev) / name).string();
        device.kind = parsed->kind;
        // A ttyS node whose sysfs type reads 0 goes to placeholders and is left out of devices. If
        // the type cannot be read at all, the node is kept with uartType empty.
        if (device.kind == DeviceKind::BuiltIn) {
            device.uartType = uartTypeOf(roots, name);
            if (device.uartType == 0) {
                listing.placeholders.push_back(name);
                continue;
            }
        }
        device.driver = driverName(sysTty / name);
        // Each Com path is compared after normalizing. If several Com items name this device, the
        // highest index wins.
        for (std::size_t i = 0; i < ports.size(); ++i) {
            if (!ports[i].empty() && normal(ports[i]) == normal(device.path))
                device.com = static_cast<TComPortNumber>(i);
        }
        found.push_back({std::move(device), parsed->number});
    }

    // by-id entries are symlinks. A relative target such as "../../ttyUSB0" is joined to the by-id
    // directory, and normalizing turns it into "<dev>/ttyUSB0", which matches device.path.
    const fs::path byIdDir = fs::path(roots.dev) / "serial" / "by-id";
    for (const auto& entry : fs::directory_iterator(byIdDir, error)) {
        std::error_code linkError;
        fs::path target = fs::read_symlink(entry.path(), linkError);
        if (linkError) continue;
        if (target.is_relative()) target = byIdDir / target;
        for (auto& f : found) {
            if (normal(target) == normal(f.device.path)) f.device.byId.push_back(entry.path().string());
        }
    }

    // Sorts first by kind in enum order (ttyS, then ttyUSB, then ttyACM), then by number. This
    // gives ttyS2 before ttyS10, where string order would put ttyS10 first.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.device.kind != b.device.kind) return a.device.kind < b.device.kind;
        return a.number < b.number;
    });
    for (auto& f : found) {
        std::sort(f.device.byId.begin(), f.device.byId.end());
        listing.devices.push_back(std::move(f.device));
    }
    // Every placeholder name was accepted by parseName when it was collected, so the dereference
    // always finds a value. All placeholders are ttyS names, so the number alone orders them.
    std::sort(listing.placeholders.begin(), listing.placeholders.end(),
              [](const std::string& a, const std::string& b) { return parseName(a)->number < parseName(b)->number; });
    return listing;
}

std::optional<int> uartTypeOf(const SystemRoots& roots, const std::string& name) {
    return readInt(fs::path(roots.sys) / "class" / "tty" / name / "type");
}

// Numbers outside the table, including negative ones, fall to the default: 13 gives "type 13".
std::string uartTypeName(int type) {
    // The kernel's PORT_* numbers for the UARTs a PC is likely to have.
    switch (type) {
        case 0: return "none";
        case 1: return "8250";
        case 2: return "16450";
        case 3: return "16550";
        case 4: return "16550A";
        case 5: return "Cirrus";
        case 6: return "16650";
        case 7: return "16650V2";
        case 8: return "16750";
        case 9: return "Startech";
        case 10: return "16C950";
        case 11: return "16654";
        case 12: return "16850";
        default: return "type " + std::to_string(type);
    }
}

std::string describeDevice(const SerialDevice& device) {
    switch (device.kind) {
        case DeviceKind::BuiltIn:
            // The test is whether a type is present, not its value. A uartType of 0, which
            // listSerialDevices never keeps, would print "UART none".
            return device.uartType ? "built-in serial port (UART " + uartTypeName(*device.uartType) + ")"
                                   : std::string("built-in serial port");
        case DeviceKind::UsbSerial:
            return device.driver.empty() ? std::string("USB serial adapter")
                                         : "USB serial adapter (driver " + device.driver + ")";
        case DeviceKind::UsbModem:
            return device.driver.empty() ? std::string("USB modem-class device")
                                         : "USB modem-class device (driver " + device.driver + ")";
    }
    // Reached only when kind holds a value that is none of the three enumerators.
    return "serial device";
}

}  // namespace kelvaro::doctor
