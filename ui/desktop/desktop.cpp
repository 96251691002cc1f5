// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "desktop.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>

#include "plain_desktop.h"
#include "window_manager.h"
#include "x11_desktop.h"

namespace kelvaro {

std::unique_ptr<Desktop> Desktop::forWindow(QWidget* mainWindow) {
    // Status items and other title sinks are added here, by the kind of session.
    if (x11::available()) return std::make_unique<X11Desktop>(mainWindow);
    return std::make_unique<PlainDesktop>(mainWindow);
}

void Desktop::setApplicationTitle(const QString& title) {
    if (m_title == title) return;
    m_title = title;
    writeTitle(m_title);
    for (const auto& sink : m_sinks) sink->setTitle(m_title);
}

bool Desktop::isApplicationActive() const {
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void Desktop::closeRequested() {
    // A window that is off the screen closing is not "the last window closed" to Qt: end the run
    // here as closing the visible window would. Queued, so no entry's event handler is still
    // running when the window goes.
    QMetaObject::invokeMethod(
        m_main,
        [main = m_main] {
            if (main->close()) QCoreApplication::quit();
        },
        Qt::QueuedConnection);
}

void Desktop::addTitleSink(std::unique_ptr<TitleSink> sink) {
    sink->setTitle(m_title);
    m_sinks.push_back(std::move(sink));
}

}  // namespace kelvaro
