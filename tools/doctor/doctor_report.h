// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The texts uego-doctor prints: the device list, why a device cannot be opened, and what
// listening found, with the reading as the window would show it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comm_port_types.h"
#include "doctor_access.h"
#include "doctor_devices.h"
#include "doctor_stream.h"
#include "frame.h"
#include "port_names.h"

namespace kelvaro::doctor {

inline constexpr int kExitGoodFrames = 0;  // also: the list was printed
inline constexpr int kExitNoFrames = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCannotOpen = 3;

// A name from /proc (another user's input) made safe for a terminal: control characters, bytes
// that are no UTF-8 and backslashes are written as \xHH and \\.
std::string escapedName(std::string_view name);

// Fixed-point text with a point, whatever the C locale says.
std::string fixed(double value, int decimals);

// The window's texts for a frame: the large digits for each fuel (air/fuel ratio) and for
// lambda, and the supply voltage ("n/a " while the frame says warm-up).
struct ShownReading {
    std::string petrol;
    std::string alcohol;
    std::string propane;
    std::string lambda;
    std::string supply;
    bool warmUpNotice = false;  // ratio byte 254: the window shows PLEASE WAIT WARMUP
};
ShownReading shownReading(const Frame& frame, std::string_view separator);

// A device path with the Com item that reaches it: "Com3 (/dev/ttyUSB0)" or "/dev/ttyUSB1";
// "Com4" alone when the item reaches no device.
std::string targetName(const std::string& path, std::optional<TComPortNumber> com);

struct ListenOutcome {
    std::string path;
    std::optional<TComPortNumber> com;  // the Com item that reaches path, if any
    double seconds = 0;                 // how long it listened
    StreamCounts counts;
    bool deviceLost = false;  // the device hung up while listening
};

std::string listenReport(const ListenOutcome& outcome, std::string_view separator);
// kExitGoodFrames when a good frame came, else kExitNoFrames.
int listenExitStatus(const StreamCounts& counts);

struct OpenFailure {
    std::string path;
    std::optional<TComPortNumber> com;
    std::string reason;  // what opening said ("held by another program")
    DeviceCheck check;
    std::vector<KnownGrabber> grabbers;
    DeviceListing listing;  // what is there instead
    PortTable table;        // what the Com items reach now
};
std::string openFailureReport(const OpenFailure& failure);

// Why the open does not go ahead when another program holds the device, in the words of the
// window's open: "held by another program (PID 1234 has it open)"; empty when none holds it.
std::string holderReason(const HolderSearch& search);

// One line on whether Kelvaro UEGO could open a device, and the lines that explain it.
struct DeviceStatus {
    bool ready = false;
    std::string summary;               // "ready: Kelvaro UEGO can open it", "not present" ...
    std::vector<std::string> details;  // explanation and fix, each a sentence
};
DeviceStatus deviceStatus(const std::string& path, const DeviceCheck& check);

// Why a Com item reaches what it does now: for Com3 and Com4 the USB socket, interface,
// driver and by-id names of its device, or that no such device is plugged in.
std::string comReason(const PortTable& table, TComPortNumber com, const DeviceListing& listing);

std::string listingReport(const DeviceListing& listing, const PortTable& table,
                          const std::array<DeviceCheck, 4>& comChecks, const std::vector<KnownGrabber>& grabbers);

}  // namespace kelvaro::doctor
