// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "doctor_options.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "port_names.h"
#include "serial_lock.h"

namespace kelvaro::doctor {

namespace {

// Compares ASCII letters case-insensitively; bytes are cast to unsigned char before tolower so
// that high bytes stay in tolower's valid range. Strings of different lengths never match.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Pads with spaces on the right up to width. Longer text is returned whole, not cut.
std::string padTo(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// The whole text must parse as a double. from_chars takes no leading "+" or whitespace but does
// take exponents, so "2.5" and "1e1" (10) pass. It also parses "inf" and "nan", which the isfinite
// test then rejects. The accepted range is above 0 and up to kMaxListenSeconds inclusive: 600
// passes, 0 and 600.1 fail.
std::optional<double> parseSeconds(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
    if (!std::isfinite(value) || value <= 0 || value > kMaxListenSeconds) return {};
    return value;
}

}  // namespace

std::optional<TComPortNumber> parseComItem(std::string_view text) {
    // A four-character text starting with "com" in any case loses that prefix, so "COM3" becomes
    // "3". Other four-character texts stay four long and fail below.
    if (text.size() == 4 && equalsIgnoringCase(text.substr(0, 3), "com")) text.remove_prefix(3);
    // Exactly one digit from 1 to 4 is left, mapped to index 0 to 3: "3" and "Com3" both give 2.
    // "0", "5", "13", "Com" and "Com10" give none.
    if (text.size() != 1 || text[0] < '1' || text[0] > '4') return {};
    return static_cast<TComPortNumber>(text[0] - '1');
}

// Arguments are read left to right. A later --com, --device or --seconds overwrites an earlier
// one, and the first error ends parsing.
ParsedDoctorOptions parseDoctorOptions(std::span<const std::string_view> args) {
    ParsedDoctorOptions parsed;
    DoctorOptions& o = parsed.options;
    // Stores the message and returns a copy of parsed. Its options may be partly filled, so a
    // caller has to check error first.
    auto fail = [&](std::string message) {
        parsed.error = std::move(message);
        return parsed;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::optional<std::string_view> inlineValue;
        // Only "--" arguments are split at the first "=": "--seconds=2.5" becomes "--seconds" with
        // inline value "2.5". "-h=x" is not split and ends as an unknown option. "--device=" gives
        // an empty inline value, which --device rejects.
        if (arg.substr(0, 2) == "--") {
            if (const auto eq = arg.find('='); eq != std::string_view::npos) {
                inlineValue = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
            }
        }
        // Uses the inline value if there is one. Otherwise it takes the next argument as it stands
        // and advances i, so the loop does not read that argument again. It fails only when no
        // argument is left.
        auto value = [&](std::string_view& out) {
            if (inlineValue) {
                out = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string_view v;
        // --help sets a flag but parsing goes on, so a bad argument after it, or both a Com item
        // and a device, still ends in an error.
        if (arg == "-h" || arg == "--help") {
            if (inlineValue) return fail("--help takes no value");
            o.help = true;
        } else if (arg == "--com") {
            if (!value(v)) return fail("--com needs a Com item, 1 to 4 or Com1 to Com4");
            o.com = parseComItem(v);
            if (!o.com) return fail("--com " + std::string(v) + ": not a Com item (1 to 4 or Com1 to Com4)");
        } else if (arg == "--device") {
            // An empty device path, from "--device=" or an empty argument, is refused here rather
            // than later becoming "list only".
            if (!value(v) || v.empty()) return fail("--device needs a device path");
            o.device = v;
        } else if (arg == "--seconds") {
            if (!value(v)) return fail("--seconds needs a number of seconds");
            const auto seconds = parseSeconds(v);
            if (!seconds)
                return fail("--seconds " + std::string(v) + ": not a number of seconds above 0 and up to 600");
            o.seconds = *seconds;
        } else if (arg == "--lock-dir") {
            if (!value(v) || v.empty()) return fail("--lock-dir needs a directory");
            o.lockDirectory = v;
        } else if (arg.substr(0, 1) == "-" && arg.size() > 1) {
            return fail("unknown option " + std::string(arg));
        } else if (const auto com = parseComItem(arg)) {
            o.com = com;
        } else if (arg.substr(0, 1) == "/") {
            o.device = arg;
        } else {
            return fail("unexpected argument " + std::string(arg) + " (a Com item such as Com3, or a device path)");
        }
    }
    // Checked after every argument is read, so a Com item together with a device fails in any
    // order.
    if (o.com && !o.device.empty()) return fail("give a Com item or a device, not both");
    return parsed;
}

// Built from raw string literals joined with the built-in port paths and the default lock
// directory. The lock directory shown is always kSerialLockDirectory, whatever --lock-dir says.
std::string doctorHelpText() {
    const std::string lockDir{kSerialLockDirectory};
    return R"(Usage: uego-doctor [--com N | --device PATH] [--seconds N] [--lock-dir DIR]

Finds out why Kelvaro UEGO shows no reading. It only looks and listens: it never
sends anything to the controller.

Without a port it lists the serial devices of this computer (/dev/ttyS*, /dev/ttyUSB*,
/dev/ttyACM*, with their /dev/serial/by-id names; ttyS* nodes without a UART behind
them are left out) and which Com item of Kelvaro UEGO reaches each:

  Com1  )" +
           padTo(builtInPortPath(pnCOM1), 13) + R"(the first built-in serial port
  Com2  )" +
           padTo(builtInPortPath(pnCOM2), 13) + R"(the second built-in serial port
  Com3  USB          the first USB serial device (ttyUSB*, ttyACM*) in the order of
                     the USB sockets (bus, hub ports, interface), whatever the plug order
  Com4  USB          the second one

and for each Com item the device it reaches now and why (USB socket, driver,
by-id name) and whether Kelvaro UEGO could open it. A device that cannot be
opened is explained: it is missing; your user may not open it (its group, usually
dialout, against your groups); another program holds it (a lock file in )" +
           lockDir + R"(,
a lock on the device, or an open descriptor, with the program's PID and name);
ModemManager or brltty, known to grab USB serial adapters, are running.

With a port it opens the device as Kelvaro UEGO does (9600 bit/s, 8 data bits, no
parity, 1 stop bit, no flow control, DTR on, RTS off, a lock file in )" +
           lockDir + R"(),
listens, and reports what came:

  good frames        0x22, ratio byte, supply byte, checksum, the four adding up to
                     255 modulo 256; per second too (a controller sending without a
                     break gives 240: 960 bytes/s over 4)
  checksum failures  four bytes starting with 0x22 that do not add up, where no good
                     frame starts within the next three bytes (a damaged frame)
  stray bytes        every byte that is neither; a 0x22 right in front of a good frame
                     is one. Up to 3 at the start are normal: listening may begin in
                     the middle of a frame
  longest pause      the longest time without a byte, the start and end included

Every byte counts once: 4 x good frames + 4 x checksum failures + stray bytes, plus
at most 3 bytes of a frame cut off at the end, make the bytes received. From the
last good frame it shows what the window would: the value for Petrol, Alcohol and
Propane (LPG) and lambda, and the supply voltage, with your decimal separator.

Options:
  --com N           listen on the device of a Com item: 1 to 4, or Com1 to Com4
  --device PATH     listen on this device (an adapter's /dev/serial/by-id name too)
  Com3, /dev/...    the same as --com Com3 or --device /dev/...
  --seconds N       listen this long, above 0 and up to 600 (default 3; decimals allowed)
  --lock-dir DIR    where serial lock files live (default )" +
           lockDir + R"()
  -h, --help        show this text

Files:
  /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*, /dev/serial/by-id   the devices
  )" + lockDir +
           R"(/LCK..NAME   lock file of a device in use, holding its user's PID
  /sys/class/tty        UART types and drivers; /proc  who holds a device

Exit status:
  0  good frames came (or, without a port, the list was printed)
  1  listening found no good frame
  2  bad arguments
  3  the device could not be opened

Examples:
  uego-doctor                  what is there, and what can be opened
  uego-doctor --com 3          listen on Com3 (the first USB adapter) for 3 seconds
  uego-doctor --device /dev/ttyUSB1 --seconds 10
)";
}

}  // namespace kelvaro::doctor
