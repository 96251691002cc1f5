// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "task_bar_entry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <QCoreApplication>
#include <QIcon>
#include <QImage>
#include <QWidget>

#include <unistd.h>

#include "desktop.h"
#include "window_manager.h"
#include "x11_connection.h"

namespace kelvaro {

namespace {

constexpr std::uint32_t kNormalState = 1;
constexpr std::uint32_t kIconicState = 3;
constexpr int kIconicPollMs = 50;

// The later of two server times, which wrap around after 49 days.
xcb_timestamp_t newer(xcb_timestamp_t known, xcb_timestamp_t heard) {
    if (known == XCB_CURRENT_TIME) return heard;
    return static_cast<std::int32_t>(heard - known) > 0 ? heard : known;
}

struct Property {
    xcb_atom_t type = XCB_NONE;
    std::uint8_t format = 0;
    std::vector<char> bytes;
};

Property readProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name) {
    Property p;
    auto* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
    if (reply && reply->type != XCB_NONE) {
        p.type = reply->type;
        p.format = reply->format;
        const char* data = static_cast<const char*>(xcb_get_property_value(reply));
        p.bytes.assign(data, data + xcb_get_property_value_length(reply));
    }
    std::free(reply);
    return p;
}

void copyProperty(xcb_connection_t* c, xcb_window_t from, xcb_window_t to, xcb_atom_t name) {
    const Property p = readProperty(c, from, name);
    if (p.type == XCB_NONE || p.format == 0) return;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, to, name, p.type, p.format,
                        static_cast<std::uint32_t>(p.bytes.size() / (p.format / 8)), p.bytes.data());
}

// _NET_WM_ICON: width, height, then ARGB pixels, for each size.
std::vector<std::uint32_t> netWmIcon(const QIcon& icon) {
    std::vector<std::uint32_t> data;
    for (int size : {16, 32}) {
        const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull()) continue;
        data.push_back(static_cast<std::uint32_t>(image.width()));
        data.push_back(static_cast<std::uint32_t>(image.height()));
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            data.insert(data.end(), line, line + image.width());
        }
    }
    return data;
}

}  // namespace

TaskBarEntry::TaskBarEntry(QWidget* mainWindow, Desktop& desktop) : m_main(mainWindow), m_desktop(desktop) {
    m_iconicAgain.setInterval(kIconicPollMs);
    QObject::connect(&m_iconicAgain, &QTimer::timeout, [this] { pollIconic(); });
}

TaskBarEntry::~TaskBarEntry() {
    if (m_window == XCB_NONE) return;
    QCoreApplication::instance()->removeNativeEventFilter(this);
    xcb_destroy_window(m_connection, m_timeWindow);
    xcb_destroy_window(m_connection, m_window);
    xcb_flush(m_connection);
}

void TaskBarEntry::setText(const QString& text) {
    if (m_text == text) return;
    m_text = text;
    if (m_window == XCB_NONE) return;
    writeText();
    if (!m_holdFlush) xcb_flush(m_connection);
}

void TaskBarEntry::releaseFlush() {
    m_holdFlush = false;
    // Costs nothing when a repaint has flushed the connection since.
    if (m_connection) xcb_flush(m_connection);
}

void TaskBarEntry::writeText() {
    const QByteArray utf8 = m_text.toUtf8();
    const auto length = static_cast<std::uint32_t>(utf8.size());
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, m_atoms.netName, m_atoms.utf8, 8, length,
                        utf8.constData());
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, m_atoms.netIconName, m_atoms.utf8, 8, length,
                        utf8.constData());
    // The old properties are Latin-1 (STRING); text outside it goes as UTF-8, as Qt does. ASCII
    // is the same bytes in both.
    const bool latin1 = std::all_of(m_text.begin(), m_text.end(), [](QChar ch) { return ch.unicode() < 0x100; });
    const bool ascii = latin1 && utf8.size() == m_text.size();
    const QByteArray legacy = latin1 && !ascii ? m_text.toLatin1() : utf8;
    const xcb_atom_t type = latin1 ? xcb_atom_t{XCB_ATOM_STRING} : m_atoms.utf8;
    const auto legacyLength = static_cast<std::uint32_t>(legacy.size());
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME, type, 8, legacyLength,
                        legacy.constData());
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_ICON_NAME, type, 8, legacyLength,
                        legacy.constData());
}

void TaskBarEntry::attach(bool drawn) {
    xcb_connection_t* c = x11::connection();
    if (!c || m_window != XCB_NONE) return;
    m_awaitingView = drawn;
    m_handsOverThroughNone = drawn;
    m_connection = c;
    m_root = x11::rootWindow(c);
    m_mainId = static_cast<xcb_window_t>(m_main->winId());
    m_atoms.utf8 = x11::atom(c, "UTF8_STRING");
    m_atoms.netName = x11::atom(c, "_NET_WM_NAME");
    m_atoms.netIconName = x11::atom(c, "_NET_WM_ICON_NAME");
    m_atoms.protocols = x11::atom(c, "WM_PROTOCOLS");
    m_atoms.deleteWindow = x11::atom(c, "WM_DELETE_WINDOW");
    m_atoms.takeFocus = x11::atom(c, "WM_TAKE_FOCUS");
    m_atoms.wmState = x11::atom(c, "WM_STATE");
    m_atoms.activeWindow = x11::atom(c, "_NET_ACTIVE_WINDOW");
    m_atoms.changeState = x11::atom(c, "WM_CHANGE_STATE");
    m_atoms.wmCheck = x11::atom(c, "_NET_SUPPORTING_WM_CHECK");

    // Never drawn (no background) unless asked, and no PropertyChangeMask: our own title writes
    // would come back as events, doubling the program's wake-ups while it streams in the background.
    m_window = xcb_generate_id(c);
    const std::uint32_t values[] = {drawn ? std::uint32_t{0} : std::uint32_t{XCB_BACK_PIXMAP_NONE},
                                    XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, m_root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, (drawn ? XCB_CW_BACK_PIXEL : XCB_CW_BACK_PIXMAP) | XCB_CW_EVENT_MASK,
                      values);

    m_timeWindow = xcb_generate_id(c);
    const std::uint32_t propertyEvents = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, 0, m_timeWindow, m_root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      XCB_CW_EVENT_MASK, &propertyEvents);

    // The main window's class, machine and client leader, so the window manager and the task
    // bar take the entry for the same program.
    const xcb_atom_t leader = x11::atom(c, "WM_CLIENT_LEADER");
    for (xcb_atom_t name : {xcb_atom_t{XCB_ATOM_WM_CLASS}, xcb_atom_t{XCB_ATOM_WM_CLIENT_MACHINE}, leader})
        copyProperty(c, m_mainId, m_window, name);
    const std::vector<std::uint32_t> leaders = x11::cardinals(c, m_mainId, leader);
    const std::uint32_t group = leaders.empty() ? m_mainId : leaders.front();
    // ICCCM WM_HINTS: input (no: the focus goes to the main window), initial state iconic, group.
    // With WM_TAKE_FOCUS it is a "globally active" window: KWin keeps a window that takes no focus
    // at all in the normal state and offers it no minimising.
    enum : std::uint32_t { kInputHint = 1u << 0, kStateHint = 1u << 1, kWindowGroupHint = 1u << 6 };
    const std::uint32_t hints[9] = {kInputHint | kStateHint | kWindowGroupHint, 0, kIconicState, 0, 0, 0, 0, 0, group};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
    const auto pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, x11::atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
    const xcb_atom_t protocols[] = {m_atoms.deleteWindow, m_atoms.takeFocus};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, m_atoms.protocols, XCB_ATOM_ATOM, 32, 2, protocols);
    const xcb_atom_t normal = x11::atom(c, "_NET_WM_WINDOW_TYPE_NORMAL");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, x11::atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                        &normal);
    // No decorations: should a window manager map it for a moment, there is nothing to see.
    const std::uint32_t motif[5] = {1u << 1, 0, 0, 0, 0};
    const xcb_atom_t motifAtom = x11::atom(c, "_MOTIF_WM_HINTS");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, motifAtom, motifAtom, 32, 5, motif);
    const std::vector<std::uint32_t> icon = netWmIcon(m_main->windowIcon());
    if (!icon.empty())
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, x11::atom(c, "_NET_WM_ICON"), XCB_ATOM_CARDINAL, 32,
                            static_cast<std::uint32_t>(icon.size()), icon.data());
    writeText();

    x11::skipTaskBarAndPager(m_main);
    noteActiveWindow(XCB_CURRENT_TIME);
    QCoreApplication::instance()->installNativeEventFilter(this);
    // With no window manager there is no task bar, and a mapped entry would simply show; it is
    // mapped once one starts.
    if (x11::windowManagerRunning()) manage();
    xcb_flush(c);
}

void TaskBarEntry::manage() {
    m_managed = true;
    xcb_map_window(m_connection, m_window);  // iconic from its hints: the window manager keeps it unmapped
}

bool TaskBarEntry::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7f) {
        case XCB_MAP_NOTIFY: {
            // A window manager that unmaps iconic windows maps the entry it was asked to activate.
            const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
            if (map->window != m_window || map->event != m_window) return false;
            mayBeActivated();
            return true;
        }
        case XCB_UNMAP_NOTIFY: {
            const auto* unmap = reinterpret_cast<const xcb_unmap_notify_event_t*>(event);
            if (unmap->window != m_window || unmap->event != m_window) return false;
            if (m_switching) return true;
            m_handled = false;  // iconic again
            m_iconicAgain.stop();
            return true;
        }
        case XCB_FOCUS_IN: {
            const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event);
            if (focus->event != m_window) return false;
            mayBeActivated();
            return true;
        }
        case XCB_CLIENT_MESSAGE: {
            const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
            if (client->window != m_window) return false;
            if (client->type == m_atoms.protocols && client->data.data32[0] == m_atoms.deleteWindow) {
                m_desktop.closeRequested();
            } else if (client->type == m_atoms.protocols && client->data.data32[0] == m_atoms.takeFocus) {
                // Mutter and Muffin keep iconic windows mapped: this, with the window manager's own
                // time of the activation, is all they tell of it.
                if (client->data.data32[1] != XCB_CURRENT_TIME)
                    m_serverTime = newer(m_serverTime, client->data.data32[1]);
                if (m_awaitingView) {
                    // labwc focuses the window it has just shown: the entry is its own now.
                    m_awaitingView = false;
                    reIconify();
                    return true;
                }
                mayBeActivated();
            }
            return true;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (property->window == m_timeWindow) {
                m_serverTime = newer(m_serverTime, property->time);
                if (auto then = std::move(m_afterServerTime)) {
                    m_afterServerTime = nullptr;
                    then(m_serverTime);
                }
                return true;
            }
            if (property->window != m_root) return false;
            m_serverTime = newer(m_serverTime, property->time);
            if (property->atom == m_atoms.activeWindow) {
                noteActiveWindow(property->time);
            } else if (!m_managed && property->atom == m_atoms.wmCheck && x11::windowManagerRunning()) {
                // A window manager that starts after us: give it the entry.
                manage();
                xcb_flush(m_connection);
            }
            return false;
        }
        default: return false;
    }
}

void TaskBarEntry::afterServerTime(std::function<void(xcb_timestamp_t)> then) {
    if (m_timeWindow == XCB_NONE) {
        then(m_serverTime);
        return;
    }
    const bool asked = static_cast<bool>(m_afterServerTime);
    m_afterServerTime = std::move(then);
    if (asked) return;  // the answer on its way serves the new request
    // An empty append changes nothing but is answered with a PropertyNotify at the server's time.
    xcb_change_property(m_connection, XCB_PROP_MODE_APPEND, m_timeWindow, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0,
                        nullptr);
    xcb_flush(m_connection);
}

void TaskBarEntry::noteActiveWindow(xcb_timestamp_t time) {
    const std::vector<std::uint32_t> active = x11::cardinals(m_connection, m_root, m_atoms.activeWindow);
    if (active.empty()) return;
    m_activeWindowKnown = true;
    const xcb_window_t now = active.front();
    if (now == m_window) {
        // labwc's X window manager passes the focus from one window to the next through none at
        // all (wlroots clears it before it sets the new one): a none the entry follows at once
        // came from the window before it, not from a program outside X.
        if (m_lastActiveOther == XCB_NONE && m_noneAt != XCB_CURRENT_TIME && time != XCB_CURRENT_TIME &&
            time - m_noneAt <= kHandOverMs)
            m_lastActiveOther = m_beforeNone;
        return;
    }
    if (now == XCB_NONE && m_handsOverThroughNone && m_lastActiveOther != XCB_NONE) {
        m_beforeNone = m_lastActiveOther;
        m_noneAt = time;
    }
    m_lastActiveOther = now;
}

bool TaskBarEntry::mainWasActive() const {
    return m_mainWasActive;
}

bool TaskBarEntry::mainActiveBeforeEntry() {
    auto* reply = xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr);
    const xcb_window_t focus = reply ? reply->focus : xcb_window_t{XCB_NONE};
    std::free(reply);
    // A window manager that leaves the focus alone for a window that takes none.
    if (focus == m_mainId) return true;
    if (!m_activeWindowKnown || m_lastActiveOther != m_mainId) return false;
    // The window manager may have moved the focus to the entry or to a window of its own; a
    // program that took the focus without it (no _NET_ACTIVE_WINDOW) is another client.
    const std::vector<std::uint32_t> clients =
        x11::cardinals(m_connection, m_root, x11::atom(m_connection, "_NET_CLIENT_LIST"));
    return focus == m_window || std::find(clients.begin(), clients.end(), focus) == clients.end();
}

void TaskBarEntry::mayBeActivated() {
    // One activation is announced several ways (map, WM_TAKE_FOCUS, focus); it counts once, until
    // the entry is iconic again.
    // A drawn entry is the compositor's window only from its first offer of the focus on: minimised
    // before, labwc would never show it, nor list it.
    if (m_awaitingView || m_handled || !entryNormal()) return;
    m_handled = true;
    m_mainWasActive = mainActiveBeforeEntry();
    m_desktop.toggleRequested();
    // A window switcher's walk (JWM's Alt+Tab) restores the entry it walked to once more when the
    // keys are let go, unless it is still in the normal state: it goes back once they are.
    m_switching = switcherKeysHeld();
    if (!m_switching) reIconify();
    // Not every window manager unmaps the iconic entry, and its properties are not watched: look
    // a few times after a click, which costs nothing while the program streams.
    m_polls = 0;
    m_iconicAgain.start();
}

bool TaskBarEntry::switcherKeysHeld() {
    auto* reply = xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_root), nullptr);
    // Not Lock or Mod2 (Caps Lock, Num Lock), which stay on.
    const bool held = reply && (reply->mask & (XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4));
    std::free(reply);
    return held;
}

bool TaskBarEntry::entryNormal() {
    const std::vector<std::uint32_t> state = x11::cardinals(m_connection, m_window, m_atoms.wmState);
    return !state.empty() && state.front() == kNormalState;
}

void TaskBarEntry::pollIconic() {
    if (m_switching) {
        // Keys held for longer than a walk takes are not a window switcher's.
        if (switcherKeysHeld() && ++m_polls < kSwitcherPolls) return;
        m_switching = false;
        m_polls = 0;
        reIconify();
        return;
    }
    // A window manager that keeps the entry normal gets its next activation heard all the same.
    if (!entryNormal() || ++m_polls >= kIconicPolls) {
        m_handled = false;
        m_iconicAgain.stop();
    }
}

void TaskBarEntry::reIconify() {
    // Back into the task bar only.
    x11::sendToRoot(m_connection, m_window, m_atoms.changeState, {kIconicState});
    xcb_flush(m_connection);
}

}  // namespace kelvaro
