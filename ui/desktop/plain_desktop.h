// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The desktop where there is no X11 (Wayland without XWayland, the offscreen platform): the main
// window's own icon text carries the title, on Wayland its title too, and Qt's requests do the rest.
#pragma once

#include "desktop.h"

namespace kelvaro {

class PlainDesktop final : public Desktop {
public:
    explicit PlainDesktop(QWidget* mainWindow) : Desktop(mainWindow) {}

    void prepareWindow(const QSize& size) override;
    void bringToFront() override;
    void takeAway() override;
    void toggleRequested() override;

protected:
    void writeTitle(const QString& title) override;
};

}  // namespace kelvaro
