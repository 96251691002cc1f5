// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// A real Qt serial program for the lock tests: QSerialPort, which keeps its port under a
// QLockFile in the system's lock directory, as every Qt serial program does.
//   qt_serial_probe hold <device>   opens the device, keeps it until stdin closes
//   qt_serial_probe try  <device>   opens and closes again
//   qt_serial_probe lock <lockfile> QLockFile::tryLock on that path (is the lock there live?)
// Prints "open" or "failed: <error>"; exit status 0 when opened, 3 when not.
#include <cstdio>
#include <string>

#include <QCoreApplication>
#include <QLockFile>
#include <QSerialPort>

#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: qt_serial_probe hold|try|lock <device or lock file>\n");
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "lock") {
        QLockFile lock(QString::fromLocal8Bit(argv[2]));
        if (!lock.tryLock(0)) {
            std::printf("failed: locked\n");
            return 3;
        }
        std::printf("open\n");
        return 0;
    }
    QSerialPort port(QString::fromLocal8Bit(argv[2]));
    if (!port.open(QIODevice::ReadWrite)) {
        std::printf("failed: %s\n", port.errorString().toLocal8Bit().constData());
        std::fflush(stdout);
        return 3;
    }
    std::printf("open\n");
    std::fflush(stdout);
    if (mode == "hold") {
        char c;
        while (::read(STDIN_FILENO, &c, 1) > 0) {
        }
    }
    port.close();
    return 0;
}
