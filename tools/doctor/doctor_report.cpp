// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "doctor_report.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <map>

#include "frame_decoder.h"
#include "port_settings.h"
#include "port_names.h"
#include "readout_state.h"
#include "readout_value.h"
#include "word_wrap.h"

namespace kelvaro::doctor {

namespace {

// The window's poll and online mark, from the layers that own them.
constexpr double kPollSeconds = kComPortPollingDelayMs / 1000.0;
constexpr double kMinBytesPerPoll = kSearchedChunkFrom;
constexpr double kOnlineHoldSeconds = kOnlineHoldOffMs / 1000.0;
// Listening may begin inside a frame: its last three bytes are no fault.
constexpr std::uint64_t kStrayBytesAtStart = 3;

// Width handed to wordWrap for every wrapped line of the reports.
constexpr std::size_t kLineWidth = 96;

// Word-wraps text: the first line after `first`, the rest after `rest`, ending in a newline.
std::string wrapped(const std::string& text, const std::string& first, const std::string& rest) {
    return tools::wordWrap(text, first, rest, kLineWidth) + "\n";
}

// Two lowercase hex digits, high nibble first: 0x22 gives "22", 254 gives "fe".
std::string hexByte(std::uint8_t b) {
    constexpr char digits[] = "0123456789abcdef";
    return {digits[b >> 4], digits[b & 15]};
}

std::string padRight(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// Pads on the left so numbers line up on their right edge. Longer text is returned unchanged.
std::string padLeft(const std::string& text, std::size_t width) {
    return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

// Last path component only. A link whose name is not a tty name is therefore neither USB for
// isUsbName nor matched by missingHint, and gets the generic hint.
std::string deviceName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool isUsbName(const std::string& path) {
    const std::string name = deviceName(path);
    return startsWith(name, "ttyUSB") || startsWith(name, "ttyACM");
}

std::string missingHint(const std::string& path) {
    const std::string name = deviceName(path);
    if (startsWith(name, "ttyUSB"))
        return "No USB serial adapter is plugged in as " + name +
               ", or the kernel has no driver for it (see dmesg right after plugging it in).";
    if (startsWith(name, "ttyACM")) return "No USB modem-class (CDC-ACM) device is plugged in as " + name + ".";
    if (startsWith(name, "ttyS")) return "This computer has no built-in serial port " + name + ".";
    return "Check the path.";
}

// A PID of 0 is worded as an empty, old lock file; any other PID is named.
std::string describedPid(pid_t pid) {
    return pid ? " names PID " + std::to_string(pid) : std::string(" is empty and old, written by a program");
}

// Holders grouped by process, in the order found: "PID 1234 (kelvaro-uego): lock file ...; has it open".
std::vector<std::string> holderLines(const HolderSearch& search) {
    // Lock-file cases that explain themselves each give one finished line on the spot. LockFile,
    // FileLock and OpenFile holders are gathered per PID into one line, and order keeps first-seen
    // order because the map alone would sort by PID.
    std::vector<std::string> lines;
    std::vector<pid_t> order;
    std::map<pid_t, std::pair<std::string, std::vector<std::string>>> byPid;
    for (const Holder& h : search.holders) {
        switch (h.how) {
            case Holder::StaleLock:
                lines.push_back("The lock file " + h.lockFile + describedPid(h.pid) +
                                ", which no longer runs: a stale lock that Kelvaro UEGO replaces, no fault.");
                continue;
            case Holder::UnreadableLock:
                lines.push_back("The lock file " + h.lockFile +
                                " is there but names no PID that can be read. If no program uses the "
                                "device, remove it: sudo rm " +
                                h.lockFile);
                continue;
            case Holder::StuckLock:
                lines.push_back("The lock file " + h.lockFile + describedPid(h.pid) +
                                ", which no longer runs, but it belongs to " + search.lockOwner +
                                " and the lock directory lets only its owner remove it. Kelvaro UEGO leaves it "
                                "and opens the device under the device's own exclusive locks, no fault. To tidy "
                                "up: sudo rm " +
                                h.lockFile);
                continue;
            case Holder::WritingLock:
                lines.push_back("The lock file " + h.lockFile +
                                " is empty and was made just now: a program is about to write its PID into it. "
                                "Try again in a few seconds.");
                continue;
            case Holder::ForeignLock:
                lines.push_back("The lock file " + h.lockFile + " is a Qt program's lock on the host " +
                                escapedName(h.command) +
                                ", not this one: its PID means nothing here, so it counts "
                                "as held until it is " +
                                std::to_string(kQtStaleLockSeconds) +
                                " seconds old and nobody keeps a lock on it, as Qt programs judge it.");
                continue;
            case Holder::UntrustedLock:
                lines.push_back("In place of the lock file " + h.lockFile + " there is " + search.lockEntry +
                                ", owned by " + search.lockOwner +
                                ": no lock file, so Kelvaro UEGO does not open the device. If no program "
                                "uses the device, remove it: sudo rm -r " +
                                h.lockFile);
                continue;
            case Holder::LockFile:
            case Holder::FileLock:
            case Holder::OpenFile: break;
        }
        // try_emplace adds an entry only the first time a PID appears; added says whether it was
        // new. The command comes from the first holder of that PID that has one.
        auto [it, added] = byPid.try_emplace(h.pid);
        if (added) order.push_back(h.pid);
        if (it->second.first.empty()) it->second.first = h.command;
        it->second.second.push_back(h.how == Holder::LockFile   ? "its lock file " + h.lockFile
                                    : h.how == Holder::FileLock ? std::string("holds a lock on the device")
                                                                : std::string("has the device open"));
    }
    for (const pid_t pid : order) {
        const auto& [command, hows] = byPid[pid];
        std::string line = "Held by PID " + std::to_string(pid);
        if (!command.empty()) line += " (" + escapedName(command) + ")";
        line += ":";
        // The first way is joined with a space, the rest with "; ": "Held by PID 1234 (name): its
        // lock file F; has the device open."
        for (std::size_t i = 0; i < hows.size(); ++i) line += (i ? "; " : " ") + hows[i];
        lines.push_back(line + ".");
    }
    return lines;
}

// Short status for a device that is not there. Every error other than these three, including
// ENOENT and 0, reads "not present".
std::string missingSummary(int error) {
    switch (error) {
        case ELOOP: return "a loop of symbolic links";
        case ENAMETOOLONG: return "path too long";
        case EACCES: return "cannot be reached";
        default: return "not present";
    }
}

// Longer explanation for the same errors. 0, ENOENT and ENOTDIR all mean the path is not there and
// add a hint that depends on the device name. Other errors quote strerror.
std::string missingExplanation(const std::string& path, int error) {
    switch (error) {
        case ELOOP:
            return path +
                   " leads round a loop of symbolic links (or through more of them than the "
                   "system follows). Look where its links point: ls -l " +
                   path;
        case ENAMETOOLONG:
            // path.size() counts bytes, which is what the system limits count.
            return "The path is " + std::to_string(path.size()) +
                   " characters long, more than the system takes (4095, and 255 for one name).";
        case EACCES: return path + " cannot be reached: a directory on the way does not let you in.";
        case 0:
        case ENOENT:
        case ENOTDIR: return "There is no " + path + ". " + missingHint(path);
        default: return path + " cannot be looked at: " + std::strerror(error) + ".";
    }
}

// One sentence listing every device path, each followed by its Com item where one reaches it.
std::string presentDevices(const DeviceListing& listing) {
    if (listing.devices.empty()) return "No serial devices are present.";
    std::string text = "Serial devices present:";
    for (std::size_t i = 0; i < listing.devices.size(); ++i) {
        const SerialDevice& d = listing.devices[i];
        text += (i ? ", " : " ") + d.path;
        if (d.com) text += " (" + comName(*d.com) + ")";
    }
    return text + ".";
}

}  // namespace

// Makes a name from the system printable on a terminal. A backslash is doubled so that an escape
// in the output cannot be confused with a real backslash. Control bytes and DEL become \xNN, other
// ASCII passes, and bytes above 0x7f pass only as whole valid UTF-8 characters. For example, a
// name with ESC in it shows "\x1b" in its place.
std::string escapedName(std::string_view name) {
    constexpr char digits[] = "0123456789abcdef";
    std::string out;
    const auto hex = [&](unsigned char b) {
        out += "\\x";
        out += digits[b >> 4];
        out += digits[b & 15];
    };
    std::size_t i = 0;
    while (i < name.size()) {
        const auto b = static_cast<unsigned char>(name[i]);
        if (b == '\\') {
            out += "\\\\";
            ++i;
        } else if (b < 0x20 || b == 0x7f) {
            hex(b);
            ++i;
        } else if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
        } else {
            // Whole UTF-8 characters pass, except the C1 controls (U+0080 to U+009F) that a
            // terminal obeys like ESC sequences; a broken or cut sequence is escaped byte by byte.
            const std::size_t length = b >= 0xf0 && b < 0xf5   ? 4
                                       : b >= 0xe0 && b < 0xf0 ? 3
                                       : b >= 0xc2 && b < 0xe0 ? 2
                                                               : 0;
            // The whole sequence must lie inside the string, and every byte after the lead must be
            // a continuation byte of the form 10xxxxxx.
            bool whole = length != 0 && i + length <= name.size();
            for (std::size_t k = 1; whole && k < length; ++k)
                whole = (static_cast<unsigned char>(name[i + k]) & 0xc0) == 0x80;
            // C2 followed by 80 to 9F encodes U+0080 to U+009F, the C1 controls, so it is escaped.
            if (whole && length == 2 && b == 0xc2 && static_cast<unsigned char>(name[i + 1]) < 0xa0) whole = false;
            if (whole && length == 3) {
                const auto second = static_cast<unsigned char>(name[i + 1]);
                // Overlong forms and UTF-16 surrogates.
                if ((b == 0xe0 && second < 0xa0) || (b == 0xed && second >= 0xa0)) whole = false;
            }
            if (whole && length == 4) {
                const auto second = static_cast<unsigned char>(name[i + 1]);
                // F0 with a second byte below 90 is an overlong form; F4 with 90 or above lies
                // beyond U+10FFFF.
                if ((b == 0xf0 && second < 0x90) || (b == 0xf4 && second >= 0x90)) whole = false;
            }
            if (whole) {
                out.append(name.substr(i, length));
                i += length;
            } else {
                // Only the lead byte is escaped here. The bytes after it are then judged on their
                // own, and each continuation byte is escaped singly because its length is 0.
                hex(b);
                ++i;
            }
        }
    }
    return out;
}

// Fixed notation with the given number of decimals: fixed(960.0, 0) gives "960" and fixed(3.0, 1)
// gives "3.0". If the text does not fit in 64 characters, "?" is returned.
std::string fixed(double value, int decimals) {
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return error == std::errc() ? std::string(text, end) : std::string("?");
}

// Fills one ReadoutState with the frame and asks readingText for each display and fuel pair. Each
// call overwrites DisplayType and FuelType, so every result depends only on the frame and that
// pair; lambda is asked with the petrol fuel type.
ShownReading shownReading(const Frame& frame, std::string_view separator) {
    ReadoutState state;
    state.RxFrame = frame;
    auto value = [&](std::int32_t displayType, std::int32_t fuelType) {
        state.DisplayType = displayType;
        state.FuelType = fuelType;
        return readingText(state, separator);
    };
    ShownReading shown;
    shown.petrol = value(kAirFuelRatio, kPetrol);
    shown.alcohol = value(kAirFuelRatio, kAlcohol);
    shown.propane = value(kAirFuelRatio, kPropane);
    shown.lambda = value(kLambda, kPetrol);
    shown.warmUpNotice = frame[kRatioIndex] == kWarmUpRatio;
    // During warm-up the supply shows kNotAvailableText instead of a value worked out from the
    // supply byte.
    shown.supply = shown.warmUpNotice ? std::string(kNotAvailableText) : supplyText(frame[kSupplyIndex], separator);
    return shown;
}

// "Com3 (/dev/ttyUSB0)" when both are known, just the Com name when there is no path, and just the
// path when there is no Com item.
std::string targetName(const std::string& path, std::optional<TComPortNumber> com) {
    if (com && path.empty()) return comName(*com);
    return com ? comName(*com) + " (" + path + ")" : path;
}

std::string comReason(const PortTable& table, TComPortNumber com, const DeviceListing& listing) {
    // Com1 and Com2 are fixed paths. Only Com3 and Com4 depend on what is plugged in, as entries 0
    // and 1 of table.usb.
    if (com == pnCOM1 || com == pnCOM2) return comName(com) + " is always " + table.devices[com] + ".";
    const std::size_t rank = com == pnCOM3 ? 0 : 1;
    const std::string which = rank == 0 ? "first" : "second";
    // Fewer USB devices than the rank needs: an empty list says "none is", a single one says "only
    // one is".
    if (rank >= table.usb.size())
        return comName(com) + " is the " + which +
               " USB serial device (ttyUSB*, ttyACM*) in the order "
               "of the USB sockets, and " +
               (table.usb.empty() ? "none is" : "only one is") + " plugged in now.";
    const UsbSerialDevice& d = table.usb[rank];
    std::string why = comName(com) + " is the " + which +
                      " USB serial device in the order of the USB sockets: "
                      "socket " +
                      d.socket + ", interface " + std::to_string(d.interface);
    // The port number is added only when another device has the same socket, configuration and
    // interface, as on an adapter with several ports behind one interface, where the interface
    // alone cannot tell them apart.
    const bool sharesInterface = std::any_of(table.usb.begin(), table.usb.end(), [&](const UsbSerialDevice& o) {
        return o.name != d.name && o.socket == d.socket && o.configuration == d.configuration &&
               o.interface == d.interface;
    });
    if (sharesInterface) why += ", port " + std::to_string(d.port);
    if (!d.driver.empty()) why += ", driver " + d.driver;
    // The by-id names come from the listing, matched by path, so the reason names the same links
    // the device list shows.
    for (const SerialDevice& listed : listing.devices) {
        if (listed.path != d.path) continue;
        for (const std::string& id : listed.byId) why += ", " + id;
    }
    return why + ".";
}

int listenExitStatus(const StreamCounts& counts) {
    return counts.goodFrames > 0 ? kExitGoodFrames : kExitNoFrames;
}

std::string listenReport(const ListenOutcome& o, std::string_view separator) {
    const StreamCounts& c = o.counts;
    const ByteRate rate = byteRate(c, o.seconds);
    const double bytesPerSecond = rate.bytesPerSecond;
    // The good frames' share of the bytes, at the bytes' rate.
    const double framesPerSecond =
        c.bytes ? bytesPerSecond * static_cast<double>(c.goodFrames) / static_cast<double>(c.bytes) : 0.0;
    const std::string line = std::to_string(kLineBytesPerSecond);
    std::string r;
    r += "Listened to " + targetName(o.path, o.com) + " for " + fixed(o.seconds, 1) + " s.\n";
    r += "Received " + std::to_string(c.bytes) + " bytes (" + fixed(bytesPerSecond, 0) +
         (rate.aboveTheLine ? " per second, more than the " + line +
                                  " a 9600 bit/s line carries: the sender runs faster than 9600 bit/s).\n"
                            : " per second; a 9600 bit/s line carries at most " + line + ").\n");
    // The count column is at least 6 wide and wider when the byte count has more digits, so all
    // four counts line up on the right.
    const std::size_t w = std::max<std::size_t>(6, std::to_string(c.bytes).size());
    r += "  Good frames        " + padLeft(std::to_string(c.goodFrames), w) + "   (" + fixed(framesPerSecond, 1) +
         " per second)\n";
    r += "  Checksum failures  " + padLeft(std::to_string(c.checksumFailures), w) + "\n";
    r += "  Stray bytes        " + padLeft(std::to_string(c.strayBytes), w) + "\n";
    r += "  Longest pause      " + padLeft(fixed(c.longestPauseSeconds, 1), w) + " s\n";

    if (c.lastGoodFrame) {
        const Frame& f = *c.lastGoodFrame;
        const ShownReading shown = shownReading(f, separator);
        r += "\nLast good frame: " + hexByte(f[0]) + " " + hexByte(f[1]) + " " + hexByte(f[2]) + " " + hexByte(f[3]) +
             " (ratio byte " + std::to_string(f[kRatioIndex]) + ", supply byte " + std::to_string(f[kSupplyIndex]) +
             ").\n";
        r += "The window would show (decimal separator \"" + std::string(separator) + "\"):\n";
        r += "  Petrol           " + shown.petrol + "\n";
        r += "  Alcohol          " + shown.alcohol + "\n";
        r += "  Propane (LPG)    " + shown.propane + "\n";
        r += "  Lambda           " + shown.lambda + "\n";
        r += "  Supply Volts     " + shown.supply + "\n";
        if (shown.warmUpNotice) r += "  and the notice PLEASE WAIT WARMUP\n";
    }

    std::vector<std::string> verdict;
    // Exactly one of these three opens the verdict. The follow-ups about warm-up, rate, damage,
    // stray bytes, pauses and the Com item are added only when good frames came.
    if (c.bytes == 0) {
        verdict.push_back(
            "Nothing arrived. Is the controller switched on and its cable plugged in? "
            "Is it on this port? Run uego-doctor without arguments to see the others.");
    } else if (c.goodFrames == 0) {
        verdict.push_back(
            "Bytes arrived but no good frame among them: what sends here is not a "
            "UEGO controller, or it sends at another speed than 9600 bit/s (bytes at "
            "the wrong speed come out garbled).");
    } else {
        verdict.push_back("The controller is sending good frames.");
        if (c.lastGoodFrame && (*c.lastGoodFrame)[kRatioIndex] == kWarmUpRatio)
            verdict.push_back(
                "It says it is warming up (ratio byte 254); the window shows PLEASE "
                "WAIT WARMUP until the sensor is ready.");
        // Multiplies the byte rate by the poll interval to estimate the bytes one read would find.
        // Below the window's search threshold the window never finds a frame, even though frames
        // are arriving.
        if (bytesPerSecond * kPollSeconds < kMinBytesPerPoll)
            verdict.push_back(
                "But only " + fixed(bytesPerSecond, 0) + " bytes per second come. Kelvaro UEGO reads the port every " +
                std::to_string(kComPortPollingDelayMs) + " ms and needs " + std::to_string(kSearchedChunkFrom) +
                " bytes or more in one read to find a frame, so it shows the "
                "warm-up notice instead of a reading.");
        // groups counts every four-byte group starting with 0x22, good or damaged. The damaged
        // share is failures over groups: 3 failures among 300 groups gives 1.0 % and the cable
        // advice, while anything below 1.0 is called harmless.
        const std::uint64_t groups = c.goodFrames + c.checksumFailures;
        if (c.checksumFailures > 0) {
            const double share = 100.0 * static_cast<double>(c.checksumFailures) / static_cast<double>(groups);
            verdict.push_back(fixed(share, 1) + " % of the frames were damaged" +
                              (share >= 1.0 ? ": look at the cable, its shield and the ground "
                                              "connection. The window keeps the last good frame "
                                              "meanwhile."
                                            : ", a few: harmless, the window keeps the last good frame."));
        }
        // Up to kStrayBytesAtStart stray bytes are expected from starting to listen in the middle
        // of a frame, so only more than that is reported.
        if (c.strayBytes > kStrayBytesAtStart)
            verdict.push_back(
                "Stray bytes came between the frames: noise on the cable, or another "
                "device on the same line.");
        if (c.longestPauseSeconds > kOnlineHoldSeconds)
            verdict.push_back("The line was quiet for up to " + fixed(c.longestPauseSeconds, 1) +
                              " s at a time; after " + fixed(kOnlineHoldSeconds, 1) +
                              " s without data the window greys the reading and clears Uego Online.");
        if (o.com) verdict.push_back("If the window shows no reading, choose " + comName(*o.com) + " under Setup.");
        else
            verdict.push_back("Kelvaro UEGO opens only the devices of its Com items (" + builtInPortPath(pnCOM1) +
                              ", " + builtInPortPath(pnCOM2) +
                              ", and the first two USB serial devices in the order of the USB "
                              "sockets), and none of them is " +
                              o.path + " now.");
    }
    // Added whichever verdict came first, so a device that vanished is mentioned even when nothing
    // arrived.
    if (o.deviceLost) verdict.push_back("The device went away while listening: was the adapter unplugged?");

    r += "\n";
    // The first verdict line starts with "Verdict: " and the rest are indented, each one
    // word-wrapped on its own.
    for (std::size_t i = 0; i < verdict.size(); ++i) r += wrapped(verdict[i], i ? "  " : "Verdict: ", "  ");
    return r;
}

// Tests in order whether the device exists, whether a UART is behind it, whether it is a character
// device and whether it is a terminal, returning at the first failure with a summary only. After
// those it weighs access and holders together.
DeviceStatus deviceStatus(const std::string& path, const DeviceCheck& check) {
    DeviceStatus s;
    if (!check.exists) {
        s.summary = missingSummary(check.statError);
        return s;
    }
    if (check.noUart) {
        s.summary = "no UART behind it: the computer has no such serial port";
        return s;
    }
    if (!check.isCharDevice) {
        s.summary = "not a device";
        s.details.push_back(path + " is there but is no character device.");
        return s;
    }
    if (check.noTerminal) {
        s.summary = "not a serial terminal";
        s.details.push_back(path + " is a character device but no terminal: no serial port is behind it.");
        return s;
    }
    const bool allowed = check.access.kind == AccessVerdict::Allowed;
    // held is true when either test on the holders says so. livesHolder picks between the two
    // summaries "held by another program" and "blocked by its lock file".
    const bool livesHolder = heldByAnotherProgram(check.holders);
    const bool held = livesHolder || blockedByLockPath(check.holders);
    // When access is refused, that summary stands even if the device is also held. The holder
    // lines are still added to the details below.
    if (!allowed) {
        s.summary =
            check.access.kind == AccessVerdict::NeedsRelogin ? "not for this login session yet" : "you may not open it";
        s.details.push_back(check.access.explanation);
        s.details.push_back("Fix: " + check.access.fix);
    }
    for (const std::string& line : holderLines(check.holders)) s.details.push_back(line);
    if (held && allowed) s.summary = livesHolder ? "held by another program" : "blocked by its lock file";
    // ready is set only when access is allowed and nothing holds or blocks the device.
    if (allowed && !held) {
        s.ready = true;
        s.summary = "ready: Kelvaro UEGO can open it";
    }
    return s;
}

// The first holder of a kind listed in the switch decides the reason. Stale, unreadable, stuck and
// untrusted locks are passed over, and if no holder qualifies the result is an empty string.
std::string holderReason(const HolderSearch& search) {
    for (const Holder& h : search.holders) {
        const std::string pid = std::to_string(h.pid);
        switch (h.how) {
            case Holder::LockFile: return "held by another program (PID " + pid + ")";
            case Holder::FileLock: return "held by another program (PID " + pid + " holds a lock on it)";
            case Holder::OpenFile: return "held by another program (PID " + pid + " has it open)";
            case Holder::WritingLock:
                return "held by another program (its lock file " + h.lockFile + " is being written)";
            case Holder::ForeignLock: return "held by a program on another host (its lock file " + h.lockFile + ")";
            default: break;
        }
    }
    return {};
}

std::string openFailureReport(const OpenFailure& f) {
    std::string r = "Cannot open " + targetName(f.path, f.com) + ": " + f.reason + ".\n";
    std::vector<std::string> lines;
    // A Com item with no path means no device stands behind that item now, so the report explains
    // the Com item's rule instead of the device.
    if (f.path.empty() && f.com) {
        lines.push_back(comReason(f.table, *f.com, f.listing));
        lines.push_back(presentDevices(f.listing) + " Run uego-doctor without arguments for details.");
    } else if (!f.check.exists) {
        lines.push_back(missingExplanation(f.path, f.check.statError));
        lines.push_back(presentDevices(f.listing) + " Run uego-doctor without arguments for details.");
    } else if (f.check.noUart) {
        lines.push_back(f.path +
                        " is there, but the kernel found no UART behind it: this computer "
                        "has no such serial port. " +
                        presentDevices(f.listing));
    } else {
        const DeviceStatus status = deviceStatus(f.path, f.check);
        lines = status.details;
        // No explanation was found, but other users' processes could not be searched, so the
        // report points to running as root. Only when nothing is hidden does it fall back to the
        // system's own error text.
        if (lines.empty() && f.check.holders.processesNotReadable > 0)
            lines.push_back("No holder was found among your own processes, but the open files of " +
                            std::to_string(f.check.holders.processesNotReadable) +
                            " processes of other users cannot be seen: run uego-doctor as root "
                            "(sudo) to see them too.");
        else if (lines.empty())
            lines.push_back(
                "Nothing here explains it: no permission problem and no other program "
                "holding it was found. The system said: " +
                f.reason + ".");
    }
    // Known grabbers are mentioned only when the device is missing or has a USB tty name, the
    // cases where such programs are relevant.
    if (!f.check.exists || isUsbName(f.path)) {
        for (const KnownGrabber& g : f.grabbers)
            lines.push_back(g.name + " is running (PID " + std::to_string(g.pid) + "). " + grabberAdvice(g.name));
    }
    for (const std::string& line : lines) r += wrapped(line, "  ", "    ");
    return r;
}

std::string listingReport(const DeviceListing& listing, const PortTable& table,
                          const std::array<DeviceCheck, 4>& comChecks, const std::vector<KnownGrabber>& grabbers) {
    const PortMap& ports = table.devices;
    std::string r = "Serial devices on this computer\n";
    // Column widths are worked out first, over device paths, Com paths and descriptions. The path
    // column is at least 6 wide so "(none)" fits.
    std::size_t pathWidth = 0, describeWidth = 0;
    for (const auto& d : listing.devices) {
        pathWidth = std::max(pathWidth, d.path.size());
        describeWidth = std::max(describeWidth, describeDevice(d).size());
    }
    for (const auto& p : ports) pathWidth = std::max(pathWidth, p.size());
    pathWidth = std::max<std::size_t>(pathWidth, 6);  // "(none)"
    if (listing.devices.empty()) r += "  none found\n";
    for (const auto& d : listing.devices) {
        r += "  " + padRight(d.path, pathWidth) + "  " + padRight(describeDevice(d), describeWidth) + "  " +
             (d.com ? comName(*d.com) : std::string("no Com item")) + "\n";
        for (const auto& id : d.byId) r += "  " + std::string(pathWidth, ' ') + "  also " + id + "\n";
    }
    if (!listing.placeholders.empty()) {
        r += "  (left out: " + std::to_string(listing.placeholders.size()) + " ttyS node" +
             (listing.placeholders.size() == 1 ? "" : "s") + " without a UART behind: ";
        // At most four placeholder names are listed, already in number order, and " ..." marks the
        // rest: with six it reads "(left out: 6 ttyS nodes without a UART behind: ttyS4, ttyS5,
        // ttyS6, ttyS7 ...)".
        constexpr std::size_t kNamed = 4;
        for (std::size_t i = 0; i < std::min(kNamed, listing.placeholders.size()); ++i)
            r += (i ? ", " : "") + listing.placeholders[i];
        if (listing.placeholders.size() > kNamed) r += " ...";
        r += ")\n";
    }

    r += "\nCom items of Kelvaro UEGO\n";
    // Index of the first Com item whose device is ready. The suggestion adds 1, so index 2 becomes
    // "--com 3", which parseComItem maps back to index 2.
    std::optional<std::size_t> firstReady;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const auto com = static_cast<TComPortNumber>(i);
        const DeviceStatus s = deviceStatus(ports[i], comChecks[i]);
        if (s.ready && !firstReady) firstReady = i;
        r += "  " + comName(com) + "  " + padRight(ports[i].empty() ? "(none)" : ports[i], pathWidth) + "  " +
             (ports[i].empty() ? std::string("no device now") : s.summary) + "\n";
        // Com3 and Com4 always get their reason line, even with no device behind them, so the user
        // can see which socket order applies.
        if (com == pnCOM3 || com == pnCOM4) r += wrapped(comReason(table, com, listing), "        ", "          ");
        // Details are printed only for Com items that name a device; an empty path has nothing to
        // explain beyond "no device now".
        if (!ports[i].empty())
            for (const auto& line : s.details) r += wrapped(line, "        ", "          ");
    }

    std::vector<std::string> notes;
    // USB devices that no Com item reaches get a note; built-in ports are left out of this note.
    for (const auto& d : listing.devices) {
        if (!d.com && d.kind != DeviceKind::BuiltIn)
            notes.push_back(d.path +
                            " is reached by no Com item: Com3 and Com4 reach only the first "
                            "two USB serial devices in the order of the USB sockets. Unplug one of "
                            "those, or plug this one into a socket that comes before theirs.");
    }
    for (const KnownGrabber& g : grabbers)
        notes.push_back(g.name + " is running (PID " + std::to_string(g.pid) + "). " + grabberAdvice(g.name));
    if (!notes.empty()) {
        r += "\nNotes\n";
        for (const auto& n : notes) r += wrapped(n, "  - ", "    ");
    }

    r += "\n";
    if (firstReady)
        r += "Next: listen for the controller with  uego-doctor --com " + std::to_string(*firstReady + 1) + "\n";
    else
        r += wrapped(
            "No Com item can be opened now; the lines above say why. To listen on another "
            "device: uego-doctor --device PATH",
            "", "");
    return r;
}

}  // namespace kelvaro::doctor
