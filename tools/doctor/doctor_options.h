// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// Command line of uego-doctor.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "comm_port_types.h"
#include "serial_lock.h"

namespace kelvaro::doctor {

inline constexpr double kDefaultListenSeconds = 3.0;
inline constexpr double kMaxListenSeconds = 600.0;

struct DoctorOptions {
    std::optional<TComPortNumber> com;  // listen on the device of this Com item
    std::string device;                 // or on this device; neither: list only
    double seconds = kDefaultListenSeconds;
    std::string lockDirectory{kSerialLockDirectory};
    bool help = false;

    bool listens() const { return com.has_value() || !device.empty(); }
};

struct ParsedDoctorOptions {
    DoctorOptions options;
    std::string error;  // one line, empty when the arguments were good
};

// args: the arguments after the program name. "--name value" and "--name=value"; a lone
// "Com3" or "/dev/ttyUSB0" names the port as --com or --device would.
ParsedDoctorOptions parseDoctorOptions(std::span<const std::string_view> args);

// "3", "Com3", "com3", "COM3" -> pnCOM3; anything else: none.
std::optional<TComPortNumber> parseComItem(std::string_view text);

std::string doctorHelpText();

}  // namespace kelvaro::doctor
