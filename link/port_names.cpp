// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "port_names.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvaro {

namespace fs = std::filesystem;

namespace {

// Accepts only a whole decimal number: an empty view, an overflow or any extra character (as in
// "3a" or "2.3") gives none.
std::optional<unsigned> number(std::string_view digits) {
    unsigned value = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value);
    if (digits.empty() || error != std::errc() || stop != end) return {};
    return value;
}

// ttyUSB<n> and ttyACM<n>: the tty number, else none.
std::optional<unsigned> usbTtyNumber(std::string_view name) {
    // Only the leading characters are compared, so "ttyUSB" alone reaches number("") and gives
    // none, and "ttyS0" matches neither prefix.
    for (const std::string_view prefix : {"ttyUSB", "ttyACM"}) {
        if (name.substr(0, prefix.size()) == prefix) return number(name.substr(prefix.size()));
    }
    return {};
}

// The parts of an interface name that comPortTable sorts by, plus socket, the text before the
// colon.
struct Interface {
    unsigned bus = 0;
    std::vector<unsigned> ports;
    std::string socket;
    unsigned configuration = 0;
    unsigned interface = 0;
};

// A USB interface's sysfs name, "<bus>-<port>[.<port>...]:<configuration>.<interface>".
std::optional<Interface> parseInterface(std::string_view name) {
    const auto colon = name.find(':');
    const auto dash = name.find('-');
    // A component without both separators, such as "usb1" or "1-2", or with its dash after the
    // colon, is no interface. For "1-2.3:1.0": dash 1, colon 5.
    if (colon == std::string_view::npos || dash == std::string_view::npos || dash > colon) return {};
    Interface result;
    const auto bus = number(name.substr(0, dash));
    if (!bus) return {};
    result.bus = *bus;
    std::string_view chain = name.substr(dash + 1, colon - dash - 1);
    // Each dot-separated piece of the chain must be a number: "2.3" gives ports [2, 3], while an
    // empty piece, as in "2..3", rejects the name.
    while (true) {
        const auto dot = chain.find('.');
        const auto port = number(chain.substr(0, dot));
        if (!port) return {};
        result.ports.push_back(*port);
        if (dot == std::string_view::npos) break;
        chain.remove_prefix(dot + 1);
    }
    const std::string_view setting = name.substr(colon + 1);
    const auto dot = setting.find('.');
    // The part after the colon must be "<configuration>.<interface>": "1.0" gives configuration 1,
    // interface 0, and "1.0.2" fails because "0.2" is no number.
    if (dot == std::string_view::npos) return {};
    const auto configuration = number(setting.substr(0, dot));
    const auto interface = number(setting.substr(dot + 1));
    if (!configuration || !interface) return {};
    result.socket = std::string(name.substr(0, colon));
    result.configuration = *configuration;
    result.interface = *interface;
    return result;
}

// A small sysfs attribute; never blocks on a FIFO or follows a link planted in a fake tree.
std::optional<unsigned> readNumber(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    char text[24] = {};
    ssize_t n = -1;
    // The open neither waits on a FIFO nor follows a final link, and fstat admits only a regular
    // file. At most 23 bytes are read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return {};
    std::string_view value(text, static_cast<std::size_t>(n));
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    return number(value);
}

struct Found {
    UsbSerialDevice device;
    Interface at;
    unsigned ttyNumber = 0;
};

std::optional<Found> usbDevice(const fs::path& entry, const std::string& name, unsigned ttyNumber,
                               const std::string& deviceDir) {
    std::error_code error;
    // The class entry links into /sys/devices; its device link leads to the port (ttyUSB) or
    // the interface (ttyACM) it belongs to.
    const fs::path device = fs::canonical(entry / "device", error);
    if (error) return {};
    std::optional<Interface> at;
    // Every component of the resolved path is tried, and the last one that parses wins. That is
    // the interface nearest the tty, as in ".../1-2.3/1-2.3:1.0/ttyUSB0".
    for (const fs::path& part : device) {
        if (auto parsed = parseInterface(part.native())) at = std::move(parsed);
    }
    if (!at) return {};

    Found f;
    f.at = *at;
    f.ttyNumber = ttyNumber;
    f.device.name = name;
    f.device.path = (fs::path(deviceDir) / name).string();
    f.device.socket = at->socket;
    f.device.configuration = at->configuration;
    f.device.interface = at->interface;
    // Without a readable port_number attribute, the port falls back to the tty number, so ttyUSB4
    // sorts as port 4.
    f.device.port = readNumber(device / "port_number").value_or(ttyNumber);
    const fs::path driver = fs::read_symlink(device / "driver", error);
    // The driver is the file name of the driver link's target; when there is no link, it stays
    // empty.
    if (!error) f.device.driver = driver.filename().string();
    return f;
}

}  // namespace

std::string builtInPortPath(TComPortNumber number, const std::string& deviceDir) {
    // Only Com1 and Com2 have a built-in path; any other number gives an empty string.
    if (number != pnCOM1 && number != pnCOM2) return {};
    return (fs::path(deviceDir) / (number == pnCOM1 ? "ttyS0" : "ttyS1")).string();
}

PortTable comPortTable(const std::string& ttyClassDir, const std::string& deviceDir) {
    PortTable table;
    table.devices[pnCOM1] = builtInPortPath(pnCOM1, deviceDir);
    table.devices[pnCOM2] = builtInPortPath(pnCOM2, deviceDir);

    std::vector<Found> found;
    std::error_code error;
    // A directory that cannot be opened, or an error while listing, ends the loop silently with
    // what was found so far.
    for (fs::directory_iterator it(ttyClassDir, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        const auto ttyNumber = usbTtyNumber(name);
        if (!ttyNumber) continue;
        if (auto f = usbDevice(it->path(), name, *ttyNumber, deviceDir)) found.push_back(std::move(*f));
    }
    // The port chains compare element by element, so 1-9 sorts before 1-10 and 1-2 before 1-2.1.
    // The name comes last, so distinct devices never tie.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return std::tie(a.at.bus, a.at.ports, a.at.configuration, a.at.interface, a.device.port, a.ttyNumber,
                        a.device.name) < std::tie(b.at.bus, b.at.ports, b.at.configuration, b.at.interface,
                                                  b.device.port, b.ttyNumber, b.device.name);
    });
    for (Found& f : found) table.usb.push_back(std::move(f.device));
    // Com3 and Com4 take the first two devices; with a single device, Com4 stays empty.
    if (table.usb.size() > 0) table.devices[pnCOM3] = table.usb[0].path;
    if (table.usb.size() > 1) table.devices[pnCOM4] = table.usb[1].path;
    return table;
}

PortSource::PortSource() = default;

PortSource::PortSource(std::string ttyClassDir, std::string deviceDir)
    : m_ttyClassDir(std::move(ttyClassDir)), m_deviceDir(std::move(deviceDir)) {}

PortSource::PortSource(PortMap fixed) : m_fixed(std::move(fixed)) {}

std::string PortSource::device(TComPortNumber number) const {
    if (m_fixed) return (*m_fixed)[number];
    // Without a fixed map, the tty class is listed anew on every call, so a device plugged in
    // since the last call is seen.
    return comPortTable(m_ttyClassDir, m_deviceDir).devices[number];
}

std::string comName(TComPortNumber number) {
    // One is added to the number's integer value, so value 0 gives "Com1".
    return "Com" + std::to_string(static_cast<int>(number) + 1);
}

}  // namespace kelvaro
