// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// kelvaro-uego-demo: the same window, with Com1 pointed at a device given on the command line
// (the simulator's pseudo-terminal). Not installed: the real program keeps its fixed table.
#include <cstdio>
#include <cstring>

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
    const QStringList args = QApplication::arguments();
    if (args.size() != 2 || args[1].startsWith(QLatin1Char('-'))) {
        std::fprintf(stderr, "usage: kelvaro-uego-demo DEVICE   (DEVICE is opened as Com1)\n");
        return 2;
    }
    QApplication::setWindowIcon(kelvaro::kelvaroIcon());
    kelvaro::quitOnTerminationSignals(&app);

    // The others as found at start: the demo's table stays put while it runs.
    kelvaro::PortMap devices = kelvaro::comPortTable().devices;
    devices[kelvaro::pnCOM1] = args[1].toStdString();
    kelvaro::TForm1 Form1(kelvaro::Readout, devices);
    Form1.showCentred();
    QApplication::exec();
    return 0;
}
