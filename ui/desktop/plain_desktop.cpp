// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "plain_desktop.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "window_manager.h"

namespace kelvaro {

void PlainDesktop::prepareWindow(const QSize& size) {
    // No frame to ask for: the client area is centred as it is.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        m_main->setGeometry(x11::centredFrame(screen->availableGeometry(), size));
}

void PlainDesktop::writeTitle(const QString& title) {
    m_main->setWindowIconText(title);
    // A Wayland window has one title, which the task bar and the title bar both show: there it
    // is the application title, which the task bar is for.
    if (QGuiApplication::platformName() == QLatin1String("wayland")) m_main->setWindowTitle(title);
}

void PlainDesktop::bringToFront() {
    if (m_main->isMinimized()) m_main->setWindowState(m_main->windowState() & ~Qt::WindowMinimized);
    m_main->raise();
    m_main->activateWindow();
}

void PlainDesktop::takeAway() {
    m_main->showMinimized();
}

void PlainDesktop::toggleRequested() {
    if (m_main->isActiveWindow() && !m_main->isMinimized()) takeAway();
    else bringToFront();
}

}  // namespace kelvaro
