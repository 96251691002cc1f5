// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// kelvaro-uego: live readout of a wideband (UEGO) exhaust-oxygen controller on Com1..Com4.
#include <QApplication>

#include "image_transfer.h"
#include "platform_choice.h"
#include "termination_signals.h"
#include "uego_unit2.h"
#include "window_icon.h"

int main(int argc, char* argv[]) {
    kelvaro::preferX11Platform(argc, argv);
    kelvaro::prepareImageTransfer();
    QApplication app(argc, argv);
    kelvaro::finishImageTransferSetup();
    QApplication::setApplicationName(QStringLiteral("kelvaro-uego"));
    // The desktop entry's id: a Wayland shell matches the window's app id to the entry by it.
    QGuiApplication::setDesktopFileName(QStringLiteral(KELVARO_APP_ID));
    QApplication::setWindowIcon(kelvaro::kelvaroIcon());
    kelvaro::quitOnTerminationSignals(&app);

    kelvaro::TForm1 Form1;
    Form1.showCentred();
    QApplication::exec();
    return 0;  // Form1 goes out of scope first: its port is closed before the process ends
}
