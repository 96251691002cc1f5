// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// uego-doctor: why Kelvaro UEGO shows no reading. Lists the serial devices, explains the ones
// that cannot be opened, and listens to one with the program's own serial component.
#include <array>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include "decimal_separator.h"
#include "doctor_access.h"
#include "doctor_devices.h"
#include "doctor_options.h"
#include "doctor_report.h"
#include "doctor_stream.h"
#include "port_names.h"
#include "serial_port.h"
#include "stop_signal.h"

using namespace kelvaro;
using namespace kelvaro::doctor;

namespace {

std::string canonical(const std::string& path) {
    std::error_code error;
    const auto resolved = std::filesystem::weakly_canonical(path, error);
    return error ? path : resolved.string();
}

// The Com item whose device is path or what path leads to (a by-id name, a symlink).
std::optional<TComPortNumber> comReaching(const std::string& path, const PortMap& ports) {
    const std::string target = canonical(path);
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (!ports[i].empty() && canonical(ports[i]) == target) return static_cast<TComPortNumber>(i);
    }
    return {};
}

// The window's own table, from the same tty class listing its serial component reads.
PortTable comTable(const SystemRoots& roots) {
    return comPortTable((std::filesystem::path(roots.sys) / "class" / "tty").string(), roots.dev);
}

int list(const SystemRoots& roots) {
    const PortTable table = comTable(roots);
    const PortMap& ports = table.devices;
    const DeviceListing listing = listSerialDevices(roots, ports);
    const UserIdentity user = currentUser();
    std::array<DeviceCheck, 4> checks;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (!ports[i].empty()) checks[i] = checkDevice(ports[i], roots, user, ::getpid());
    }
    std::fputs(listingReport(listing, table, checks, findKnownGrabbers(roots)).c_str(), stdout);
    return kExitGoodFrames;
}

int listen(const DoctorOptions& o, const SystemRoots& roots) {
    const PortTable table = comTable(roots);
    const PortMap& ports = table.devices;
    const std::string path = o.com ? ports[*o.com] : o.device;
    const std::optional<TComPortNumber> com = o.com ? o.com : comReaching(path, ports);
    const DeviceListing listing = listSerialDevices(roots, ports);
    for (const SerialDevice& d : listing.devices) {
        if (!path.empty() && canonical(d.path) == canonical(path))
            std::printf("%s: %s.\n", targetName(path, com).c_str(), describeDevice(d).c_str());
    }
    if (com && (*com == pnCOM3 || *com == pnCOM4) && !path.empty())
        std::printf("%s\n", comReason(table, *com, listing).c_str());

    SerialPort port(PortMap{path, {}, {}, {}});
    port.setComPort(pnCOM1);
    port.setComPortInBufSize(4096);
    port.setLockDirectory(roots.lock);
    using Clock = std::chrono::steady_clock;
    Clock::time_point start;
    FrameScanner scanner;
    const auto secondsSince = [&start] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    const auto readOnce = [&] { scanner.feed(port.read(), secondsSince()); };

    // A port that another program holds is not listened to, nor opened at all: two readers would
    // each get some of the bytes, and the verdict would blame the controller.
    const DeviceCheck before = path.empty() ? DeviceCheck{} : checkDevice(path, roots, currentUser(), ::getpid());
    const std::string held = holderReason(before.holders);
    if (!held.empty() || !port.OpenPort()) {
        OpenFailure failure;
        failure.path = path;
        failure.com = com;
        failure.reason = held.empty() ? port.lastError() : held;
        failure.check = held.empty() ? checkDevice(path, roots, currentUser(), ::getpid()) : before;
        failure.grabbers = findKnownGrabbers(roots);
        failure.listing = listing;
        failure.table = table;
        std::fputs(openFailureReport(failure).c_str(), stdout);
        return kExitCannotOpen;
    }
    // OpenPort has just emptied the receive queue: every byte read from now on counts.
    start = Clock::now();
    std::printf(
        "Opened it as Kelvaro UEGO does: 9600 bit/s, 8 data bits, no parity, 1 stop bit, "
        "no flow control.\nListening for %s s (Ctrl+C stops early) ...\n\n",
        fixed(o.seconds, 1).c_str());
    std::fflush(stdout);

    // Reads far more often than the window does: the statistics want every byte, not its chunks.
    constexpr auto kPollInterval = std::chrono::milliseconds(10);
    while (!kelvaro::tools::stopRequested() && !port.deviceLost() && secondsSince() < o.seconds) {
        readOnce();
        std::this_thread::sleep_for(kPollInterval);
    }
    if (!port.deviceLost()) readOnce();
    const double listened = secondsSince();
    const bool lost = port.deviceLost();
    port.ClosePort();
    scanner.finish(listened);

    ListenOutcome outcome;
    outcome.path = path;
    outcome.com = com;
    outcome.seconds = listened;
    outcome.counts = scanner.counts();
    outcome.deviceLost = lost;
    std::fputs(listenReport(outcome, userDecimalSeparator()).c_str(), stdout);
    return listenExitStatus(outcome.counts);
}

}  // namespace

int main(int argc, char** argv) {
    // From the start: the open and the diagnosis meet files that other users control.
    kelvaro::tools::installStopSignals();
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const ParsedDoctorOptions parsed = parseDoctorOptions(args);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "uego-doctor: %s (see uego-doctor --help)\n", parsed.error.c_str());
        return kExitUsage;
    }
    const DoctorOptions& o = parsed.options;
    if (o.help) {
        std::fputs(doctorHelpText().c_str(), stdout);
        return kExitGoodFrames;
    }
    // System error texts in the user's language, as in the window.
    std::setlocale(LC_ALL, "");
    SystemRoots roots;
    roots.lock = o.lockDirectory;
    return o.listens() ? listen(o, roots) : list(roots);
}
