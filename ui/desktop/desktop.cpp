// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "desktop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

#include "plain_desktop.h"
#include "status_notifier_item.h"
#include "window_manager.h"
#include "x11_desktop.h"

namespace kelvaro {

std::unique_ptr<Desktop> Desktop::forWindow(QWidget* mainWindow) {
    std::unique_ptr<Desktop> desktop;
    if (x11::available()) {
        const char* labwcPid = std::getenv("LABWC_PID");
        const bool labwc = x11::isLabwcXwayland(labwcPid ? labwcPid : "", x11::windowManagerName());
        desktop = std::make_unique<X11Desktop>(
            mainWindow, labwc ? X11Desktop::WindowManager::LabwcXwayland : X11Desktop::WindowManager::Ewmh);
    } else {
        desktop = std::make_unique<PlainDesktop>(mainWindow);
    }
    // GNOME Shell has no task bar: the title goes to the top bar as a status item's label too.
    const char* currentDesktop = std::getenv("XDG_CURRENT_DESKTOP");
    if (currentDesktop && isGnomeShellSession(currentDesktop)) {
        Desktop* d = desktop.get();
        auto item = std::make_unique<StatusNotifierItem>(
            StatusNotifierItem::Actions{[d] { d->frontRequested(); }, [d] { d->closeRequested(); }});
        // From the event loop, once the window is up: start-up never waits for the bus.
        QTimer::singleShot(0, item.get(), [item = item.get(), mainWindow] {
            item->start(QDBusConnection::sessionBus(), mainWindow->windowIcon());
        });
        desktop->addTitleSink(std::move(item));
    }
    return desktop;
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
