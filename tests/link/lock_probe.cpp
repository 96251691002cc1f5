// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// A second program for the exclusive-use and lock-file tests.
//   lock_probe hold     <device> <lock dir|->   opens the device, keeps it until stdin closes
//   lock_probe try      <device> <lock dir|->   opens and closes again
//   lock_probe activate <device> <lock dir|->   the window's first open (OpenCommsClick), then closes
// Prints "open" or "failed: <reason>" on one line (activate: the status text on a line before,
// and "beeps: N" after);
// exit status 0 when opened, 3 when not.
#include <cstdio>
#include <string>
#include <string_view>

#include <QCoreApplication>

#include <unistd.h>

#include "comm_port_driver.h"
#include "elements.h"
#include "port_menu.h"
#include "readout_state.h"

namespace {

// The window's status line is all this probe shows.
class StatusLine : public kelvaro::Elements {
public:
    void setCaption(kelvaro::Element element, std::string_view text) override {
        if (element == kelvaro::Element::StatusBar1) status = text;
    }
    void setEnabled(kelvaro::Element, bool) override {}
    void setVisible(kelvaro::Element, bool) override {}
    void setChecked(kelvaro::Element, bool) override {}
    void setApplicationTitle(std::string_view) override {}
    bool isApplicationActive() const override { return true; }
    void beep() override { ++beeps; }

    std::string status;
    int beeps = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: lock_probe hold|try|activate <device> <lock dir|->\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::string lockDir = argv[3];
    kelvaro::TCommPortDriver driver({argv[2], "", "", ""});
    driver.setComPort(kelvaro::pnCOM1);
    driver.setLockDirectory(lockDir == "-" ? std::string() : lockDir);
    bool opened = false;
    int beeps = 0;
    if (mode == "activate") {
        kelvaro::ReadoutState state;
        StatusLine window;
        kelvaro::OpenCommsClick(state, window, driver);
        std::printf("%s\n", window.status.c_str());
        opened = state.PortOpen;
        beeps = window.beeps;
    } else {
        opened = driver.OpenPort();
    }
    if (!opened) {
        std::printf("failed: %s\n", driver.lastError().c_str());
        if (mode == "activate") std::printf("beeps: %d\n", beeps);
        std::fflush(stdout);
        return 3;
    }
    std::printf("open\n");
    if (mode == "activate") std::printf("beeps: %d\n", beeps);
    std::fflush(stdout);
    if (mode == "hold") {
        char c;
        while (::read(STDIN_FILENO, &c, 1) > 0) {
        }
    }
    driver.ClosePort();
    return 0;
}
