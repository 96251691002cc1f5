// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// A reference for the whole-program figures: the least a Qt Widgets program with our kind of
// window costs on this machine. A main window with a menu, three labels and a status line that
// opens DEVICE raw and reads it every 100 ms, plus a 250 ms timer that does nothing; no decoding,
// no painting after the first frame. What kelvaro-uego costs beyond this is ours.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) return 2;
    const int fd = ::open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 1;
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        ::cfmakeraw(&t);
        ::cfsetispeed(&t, B9600);
        ::cfsetospeed(&t, B9600);
        ::tcsetattr(fd, TCSANOW, &t);
    }

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare Qt reference"));
    QMenu* setup = window.menuBar()->addMenu(QStringLiteral("Setup"));
    for (const char* name : {"Com1", "Com2", "Com3", "Com4"})
        setup->addAction(QString::fromLatin1(name))->setCheckable(true);
    auto* client = new QWidget(&window);
    auto* layout = new QVBoxLayout(client);
    for (const char* text : {"14.7", "Air Fuel Ratio", "Supply Volts = 14.1"})
        layout->addWidget(new QLabel(QString::fromLatin1(text)));
    window.setCentralWidget(client);
    window.statusBar()->showMessage(QStringLiteral("Com1 open"));

    unsigned char buffer[100];
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] { (void)!::read(fd, buffer, sizeof buffer); });
    poll.start(100);
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [] {});
    tick.start(250);

    window.show();
    const int rc = QApplication::exec();
    ::close(fd);
    return rc;
}
