// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "x11_desktop.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "window_manager.h"
#include "x11_connection.h"

namespace kelvaro {

namespace {

constexpr std::chrono::milliseconds kFrameExtentsWaitMs{200};
constexpr std::uint32_t kSourcePager = 2;

}  // namespace

X11Desktop::X11Desktop(QWidget* mainWindow, WindowManager windowManager)
    : Desktop(mainWindow), m_windowManager(windowManager), m_entry(mainWindow, *this) {
    m_main->installEventFilter(this);
}

X11Desktop::~X11Desktop() {
    if (m_filtersNativeEvents) QCoreApplication::instance()->removeNativeEventFilter(this);
}

void X11Desktop::prepareWindow(const QSize& size) {
    m_main->winId();  // the native window, so the window manager can be asked before the first show
    x11::fixedFrameWithMaximise(m_main);
    const bool labwc = m_windowManager == WindowManager::LabwcXwayland;
    if (labwc) {
        xcb_connection_t* c = x11::connection();
        m_protocols = x11::atom(c, "WM_PROTOCOLS");
        m_takeFocus = x11::atom(c, "WM_TAKE_FOCUS");
        x11::focusOnOffer(m_main);
    }
    m_entry.attach(labwc);
    m_clientSize = size;
    // Without an answer (no window manager, or a slow one) the frame is taken as none.
    m_frameTold = x11::requestFrameExtents(m_main, kFrameExtentsWaitMs);
    placeCentred(m_frameTold.value_or(QMargins()));
    // Mutter since 44, whose frames another process draws, tells no frame before the map and draws
    // one at the map: the place follows the frame it draws.
    if (m_frameTold) m_frameExtents = x11::atom(x11::connection(), "_NET_FRAME_EXTENTS");
    if (labwc || m_frameTold) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        m_filtersNativeEvents = true;
    }
}

void X11Desktop::placeCentred(const QMargins& frame) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect outer = x11::centredFrame(screen->availableGeometry(), m_clientSize.grownBy(frame));
    m_placedAt = outer.topLeft() + QPoint(frame.left(), frame.top());
    m_main->setGeometry(QRect(m_placedAt, m_clientSize));
}

void X11Desktop::frameExtentsChanged() {
    const std::optional<QMargins> drawn = x11::frameExtents(m_main);
    if (!drawn || drawn == m_frameTold) return;
    m_frameTold.reset();  // once: from here on the frame and the place are the user's
    // Put elsewhere already, by the window manager or the user (maximised too): left there.
    if (x11::placeOnScreen(m_main) == m_placedAt) placeCentred(*drawn);
}

bool X11Desktop::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_main && event->type() == QEvent::WindowActivate) m_mainActivatedOnce = true;
    return QObject::eventFilter(watched, event);
}

bool X11Desktop::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const auto mainId = static_cast<xcb_window_t>(m_main->winId());
    if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && m_frameTold) {
        const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (property->window == mainId && property->atom == m_frameExtents) frameExtentsChanged();
        return false;
    }
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
    if (m_takeFocus != XCB_NONE && client->window == mainId && client->type == m_protocols &&
        client->data.data32[0] == m_takeFocus)
        x11::takeOfferedFocus(m_main, client->data.data32[1]);
    return false;  // Qt takes the offer's time
}

void X11Desktop::toggleRequested() {
    // Before the main window was ever active, an activation can only be a window manager that
    // ignored the iconic start: nothing to toggle.
    if (m_entry.mainWasActive() && m_mainActivatedOnce && m_main->isVisible() && !m_main->isMinimized()) takeAway();
    else bringToFront();
}

void X11Desktop::takeAway() {
    xcb_connection_t* c = x11::connection();
    const auto mainId = static_cast<xcb_window_t>(m_main->winId());
    const xcb_atom_t minimize = x11::atom(c, "_NET_WM_ACTION_MINIMIZE");
    const std::vector<std::uint32_t> actions = x11::cardinals(c, mainId, x11::atom(c, "_NET_WM_ALLOWED_ACTIONS"));
    if (actions.empty() || std::find(actions.begin(), actions.end(), minimize) != actions.end()) {
        m_main->showMinimized();
        return;
    }
    // Some window managers (xfwm4) never minimise a window that is out of the task bar, as it
    // could not be brought back; the entry can, so the window is taken off the screen instead.
    m_mainWithdrawn = true;
    m_withdrawnAt = m_main->geometry();
    m_main->hide();
}

void X11Desktop::bringToFront() {
    // Not yet shown: nothing to bring.
    if (!m_main->isVisible() && !m_mainWithdrawn) return;
    if (m_mainWithdrawn) {
        m_mainWithdrawn = false;
        x11::skipTaskBarAndPager(m_main);  // the window manager dropped the states with the window
        m_main->show();
        // Muffin puts a window mapped again by its frame's height higher than asked.
        xcb_connection_t* c = x11::connection();
        const std::uint32_t place[] = {static_cast<std::uint32_t>(m_withdrawnAt.x()),
                                       static_cast<std::uint32_t>(m_withdrawnAt.y())};
        xcb_configure_window(c, static_cast<xcb_window_t>(m_main->winId()), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                             place);
    }
    if (m_main->isMinimized()) m_main->setWindowState(m_main->windowState() & ~Qt::WindowMinimized);
    m_main->raise();
    // As a pager asks for it, which passes focus-stealing prevention where an application's request
    // would not, at the server's time now: no older than the desktop's request that led here, which
    // marco would take as newer than ours and refuse ours; some window managers refuse no time.
    m_entry.afterServerTime([main = m_main](xcb_timestamp_t time) {
        xcb_connection_t* c = x11::connection();
        x11::sendToRoot(c, static_cast<xcb_window_t>(main->winId()), x11::atom(c, "_NET_ACTIVE_WINDOW"),
                        {kSourcePager, time, XCB_NONE});
        xcb_flush(c);
    });
}

}  // namespace kelvaro
