// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// Measurements of the serial link on a pseudo-terminal, printed, not asserted:
//  - poll duration with a controller streaming at line rate and with a silent line;
//  - CPU over 3 s after the adapter is pulled, for TCommPortDriver and for a QSerialPort
//    read the same way (the reason the component is built on termios).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSerialPort>
#include <QTimer>

#include <sys/resource.h>

#include "comm_port_driver.h"
#include "port_settings.h"
#include "pty_pair.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono;
using kelvaro::TCommPortDriver;
using kelvaro::test::PtyPair;
using kelvaro::test::TempDir;

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void runEventLoop(milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

// CPU share of one core while the event loop runs for the given time.
double cpuPercentWhileRunning(milliseconds span) {
    const double before = cpuSeconds();
    runEventLoop(span);
    return (cpuSeconds() - before) * 100.0 / duration_cast<duration<double>>(span).count();
}

// A controller at 9600 bit/s: a four-byte frame every 4.2 ms.
class Controller {
public:
    explicit Controller(PtyPair& pty)
        : m_thread([this, &pty] {
              const std::uint8_t frame[4] = {0x22, 147, 200, 130};
              while (!m_stop) {
                  pty.write(frame, sizeof frame);
                  std::this_thread::sleep_for(microseconds(4200));
              }
          }) {}
    ~Controller() {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct PollTimes {
    double maxUs = 0;
    double meanUs = 0;
    int polls = 0;
    int events = 0;
};

// Drives the polls from our own 100 ms timer so each one can be timed; the receive handler
// purges as the decoder does after a frame.
PollTimes timePolls(TCommPortDriver& driver, milliseconds span) {
    PollTimes times;
    double totalUs = 0;
    driver.OnReceiveData = [&times](TCommPortDriver* sender, const std::uint8_t*, std::int32_t) {
        ++times.events;
        sender->PurgeReceive();
    };
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const auto start = steady_clock::now();
        driver.poll();
        const double us = duration_cast<duration<double, std::micro>>(steady_clock::now() - start).count();
        times.maxUs = std::max(times.maxUs, us);
        totalUs += us;
        ++times.polls;
    });
    timer.start(100);
    runEventLoop(span);
    times.meanUs = times.polls ? totalUs / times.polls : 0;
    return times;
}

// The driver as the window sets it up, on the pty's slave as Com1, with its lock in `locks`.
void setUpAsTheWindow(TCommPortDriver& driver, const TempDir& locks, std::uint16_t pollingDelayMs) {
    driver.setComPort(kelvaro::pnCOM1);
    driver.setComPortInBufSize(kelvaro::kComPortInBufSize);
    driver.setComPortPollingDelay(pollingDelayMs);
    driver.setLockDirectory(locks.path());
}

void measurePolls() {
    PtyPair pty;
    TempDir locks;
    TCommPortDriver driver({pty.slavePath(), "", "", ""});
    setUpAsTheWindow(driver, locks, 60000);  // its own timer stays out of the way
    if (!driver.OpenPort()) {
        std::printf("open failed: %s\n", driver.lastError().c_str());
        return;
    }
    PollTimes silent = timePolls(driver, seconds(3));
    std::printf("poll, silent line:    %d polls, longest %.1f us, mean %.1f us, %d events\n", silent.polls,
                silent.maxUs, silent.meanUs, silent.events);
    PollTimes busy;
    {
        Controller controller(pty);
        busy = timePolls(driver, seconds(3));
    }
    std::printf("poll, streaming line: %d polls, longest %.1f us, mean %.1f us, %d events\n", busy.polls, busy.maxUs,
                busy.meanUs, busy.events);
}

void measureUnplugOurs() {
    PtyPair pty;
    TempDir locks;
    TCommPortDriver driver({pty.slavePath(), "", "", ""});
    setUpAsTheWindow(driver, locks, kelvaro::kComPortPollingDelayMs);
    int events = 0;
    driver.OnReceiveData = [&events](TCommPortDriver*, const std::uint8_t*, std::int32_t) { ++events; };
    if (!driver.OpenPort()) return;
    pty.write({0x22, 147, 200, 130, 0x22, 147, 200});
    runEventLoop(milliseconds(250));
    const int before = events;
    pty.unplug();
    runEventLoop(milliseconds(200));
    const double cpu = cpuPercentWhileRunning(seconds(3));
    std::printf(
        "TCommPortDriver after unplug: %.2f %% of one core over 3 s, %d events after "
        "unplug, connected %d, device lost %d\n",
        cpu, events - before, driver.connected(), driver.deviceLost());
}

void measureUnplugQSerialPort() {
    PtyPair pty;
    QSerialPort port(QString::fromStdString(pty.slavePath()));
    port.setBaudRate(9600);
    if (!port.open(QIODevice::ReadWrite)) {
        std::printf("QSerialPort open failed\n");
        return;
    }
    long errors = 0;
    QObject::connect(&port, &QSerialPort::errorOccurred, [&errors](QSerialPort::SerialPortError e) {
        if (e != QSerialPort::NoError) ++errors;
    });
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&port] {
        char buffer[100];
        port.read(buffer, sizeof buffer);
    });
    timer.start(100);
    pty.write({0x22, 147, 200, 130});
    runEventLoop(milliseconds(250));
    pty.unplug();
    runEventLoop(milliseconds(200));
    errors = 0;
    const double cpu = cpuPercentWhileRunning(seconds(3));
    std::printf(
        "QSerialPort after unplug:     %.2f %% of one core over 3 s, %ld errors "
        "reported, still open %d\n",
        cpu, errors, port.isOpen());
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    measurePolls();
    measureUnplugOurs();
    measureUnplugQSerialPort();
    return 0;
}
