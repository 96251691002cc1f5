// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// A made-up sysfs for the tty class: <root>/devices holds the device tree, <root>/class/tty
// the class entries that link into it, shaped as the kernel makes them for USB serial
// adapters (ttyUSB*: class entry -> .../<interface>/ttyUSB0/tty/ttyUSB0, its device link ->
// the usb-serial port) and modem-class devices (ttyACM*: device link -> the interface).
//
//   kelvaro::test::FakeTtyClass sys(tmp.file("sys"));
//   sys.usbSerial("ttyUSB1", "1-2.3:1.0", "ftdi_sio");  // bus 1, root port 2, hub port 3
//   comPortTable(sys.classDir());
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace kelvaro::test {

class FakeTtyClass {
public:
    // Relative links, as sysfs has them. Absolute links keep the tree valid where the class
    // directory is bound over /sys/class/tty, away from its devices.
    explicit FakeTtyClass(std::string root, bool absoluteLinks = false)
        : m_root(std::move(root)), m_absolute(absoluteLinks) {
        std::filesystem::create_directories(classDir());
        std::filesystem::create_directories(m_root + "/devices");
    }

    std::string classDir() const { return m_root + "/class/tty"; }
    const std::string& root() const { return m_root; }

    // The sysfs directory of a USB interface "<bus>-<ports>:<configuration>.<interface>", its
    // hubs and device above it.
    std::string interfaceDir(const std::string& interface) const {
        const std::string device = interface.substr(0, interface.find(':'));
        const std::string bus = device.substr(0, device.find('-'));
        std::string dir = m_root + "/devices/pci0000:00/0000:00:14.0/usb" + bus;
        for (std::size_t dot = device.find('.');; dot = device.find('.', dot + 1)) {
            dir += "/" + device.substr(0, dot);
            if (dot == std::string::npos) break;
        }
        return dir + "/" + interface;
    }

    // A ttyUSB* port of a usb-serial driver; portNumber is its port_number attribute.
    void usbSerial(const std::string& name, const std::string& interface, const std::string& driver,
                   std::optional<int> portNumber = std::nullopt) {
        const std::string port = interfaceDir(interface) + "/" + name;
        const std::string ttyDir = port + "/tty/" + name;
        std::filesystem::create_directories(ttyDir);
        link(m_root + "/bus/usb-serial/drivers/" + driver, port + "/driver");
        if (portNumber) std::ofstream(port + "/port_number") << *portNumber << "\n";
        link(port, ttyDir + "/device");
        link(ttyDir, classDir() + "/" + name);
    }

    // A ttyACM* device: the tty hangs directly off the interface that cdc_acm drives.
    void usbModem(const std::string& name, const std::string& interface) {
        const std::string dir = interfaceDir(interface);
        const std::string ttyDir = dir + "/tty/" + name;
        std::filesystem::create_directories(ttyDir);
        link(m_root + "/bus/usb/drivers/cdc_acm", dir + "/driver");
        link(dir, ttyDir + "/device");
        link(ttyDir, classDir() + "/" + name);
    }

    // A class entry whose device link leads to `target` (made relative to the entry's tty dir
    // unless absolute); no device link at all when target is empty.
    std::string entry(const std::string& name, const std::string& target = {}) {
        const std::string ttyDir = m_root + "/devices/virtual/tty/" + name;
        std::filesystem::create_directories(ttyDir);
        if (!target.empty()) {
            std::error_code ignored;
            std::filesystem::create_symlink(target, ttyDir + "/device", ignored);
        }
        link(ttyDir, classDir() + "/" + name);
        return ttyDir;
    }

private:
    void link(const std::string& target, const std::string& at) const {
        const std::filesystem::path from = std::filesystem::path(at).parent_path();
        std::filesystem::create_directories(from);
        std::filesystem::create_directories(target);
        const std::filesystem::path to =
            m_absolute ? std::filesystem::path(target) : std::filesystem::relative(target, from);
        std::filesystem::create_symlink(to, at);
    }

    std::string m_root;
    bool m_absolute;
};

}  // namespace kelvaro::test
