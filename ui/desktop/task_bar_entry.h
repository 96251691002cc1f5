// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The program's one task-bar entry, which carries the application title ("Kelvaro UEGO", or the
// reading while the program is in the background) while the main window's title bar keeps its
// caption. On X11 it is a top-level window of its own, kept minimised and never drawn, with the
// program's class, group and icon; the main window stays out of the task bar. Activating the entry
// brings the main window to the front (or minimises it when it is in front already), closing the
// entry closes the main window: the entry hears these and its desktop acts on them. Window managers
// announce an activation differently (a map, a WM_TAKE_FOCUS while the window stays mapped, the
// focus): it counts once, when the entry is in the normal state.
#pragma once

#include <functional>

#include <QAbstractNativeEventFilter>
#include <QString>
#include <QTimer>

#include <xcb/xcb.h>

class QWidget;

namespace kelvaro {

class Desktop;

class TaskBarEntry : public QAbstractNativeEventFilter {
public:
    TaskBarEntry(QWidget* mainWindow, Desktop& desktop);
    ~TaskBarEntry() override;
    TaskBarEntry(const TaskBarEntry&) = delete;
    TaskBarEntry& operator=(const TaskBarEntry&) = delete;

    // The application title. A change costs four property writes and one flush, no round trip.
    void setText(const QString& text);
    // Between these, a change is written but not flushed: whoever flushes the connection next
    // (a repaint) carries it, and release flushes whatever is still queued.
    void holdFlush() { m_holdFlush = true; }
    void releaseFlush();
    const QString& text() const { return m_text; }

    // Creates the entry and takes the main window out of the task bar; call once, after the main
    // window's native window exists and before it is first shown. A `drawn` entry has a
    // background: Xwayland gives a window to its compositor only once something was drawn in it.
    void attach(bool drawn = false);

    // Whether the main window was the active one when the entry was last activated, as the
    // window manager told it (_NET_ACTIVE_WINDOW), or as the server's focus says without one.
    bool mainWasActive() const;
    // Calls `then` from the event loop with the X server's time of this moment, or the time of
    // the window manager's latest message if that is newer, for a request that focus-stealing
    // prevention checks: one property append and its event. A call before `then` ran replaces it.
    void afterServerTime(std::function<void(xcb_timestamp_t)> then);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void writeText();
    void manage();
    void mayBeActivated();
    bool entryNormal();
    void pollIconic();
    void reIconify();
    void noteActiveWindow(xcb_timestamp_t time);
    bool mainActiveBeforeEntry();
    bool switcherKeysHeld();

    QWidget* m_main;
    Desktop& m_desktop;
    QString m_text;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = XCB_NONE;
    xcb_window_t m_root = XCB_NONE;
    xcb_window_t m_mainId = XCB_NONE;
    bool m_managed = false;
    bool m_holdFlush = false;
    bool m_awaitingView = false;  // drawn, and not yet shown by the compositor
    bool m_handled = false;       // an activation acted on, the entry not yet iconic again
    bool m_switching = false;     // acted on while a window switcher's keys are held
    static constexpr int kIconicPolls = 40;
    static constexpr int kSwitcherPolls = 200;
    int m_polls = 0;
    QTimer m_iconicAgain;
    bool m_activeWindowKnown = false;
    xcb_window_t m_lastActiveOther = XCB_NONE;  // the last active window that was not the entry
    // On labwc no window is active for a moment whenever the focus moves between X windows (the
    // two changes come at the same server time, 0-1 ms apart); a native Wayland program being
    // active looks the same, but for as long as it is.
    bool m_handsOverThroughNone = false;
    static constexpr xcb_timestamp_t kHandOverMs = 1000;
    xcb_window_t m_beforeNone = XCB_NONE;
    xcb_timestamp_t m_noneAt = XCB_CURRENT_TIME;  // the server's time no window became active
    bool m_mainWasActive = false;
    xcb_timestamp_t m_serverTime = XCB_CURRENT_TIME;
    // Never mapped; its property events tell the server's time without the entry's own title
    // writes coming back as events.
    xcb_window_t m_timeWindow = XCB_NONE;
    std::function<void(xcb_timestamp_t)> m_afterServerTime;
    struct {
        xcb_atom_t utf8 = XCB_NONE, netName = XCB_NONE, netIconName = XCB_NONE, protocols = XCB_NONE,
                   deleteWindow = XCB_NONE, takeFocus = XCB_NONE, changeState = XCB_NONE, wmCheck = XCB_NONE,
                   wmState = XCB_NONE, activeWindow = XCB_NONE;
    } m_atoms;
};

}  // namespace kelvaro
