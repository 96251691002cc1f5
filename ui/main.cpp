// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// kelvaro-uego: live readout of a wideband (UEGO) exhaust-oxygen controller on Com1..Com4.
#include <QApplication>

#include "exit_deadline.h"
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

    {
        kelvaro::TForm1 Form1;
        Form1.showCentred();
        QApplication::exec();
    }  // the window and its port are gone before the toolkit
    // Qt 6.8's Wayland client can wait forever for its event thread when it disconnects (seen on
    // labwc under load): the window is closed and the port released, so the toolkit's teardown
    // gets the deadline a termination signal gets.
    kelvaro::installExitDeadline();
    kelvaro::startExitDeadline();
    return 0;
}
