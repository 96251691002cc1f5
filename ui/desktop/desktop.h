// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// What the main window needs of the desktop it runs on: the application title where the desktop
// shows it, whether the program is active, the window brought to the front or taken away, and the
// user's asking for either through the desktop (a task-bar entry, a status item). Chosen once at
// start: the X11 desktop (task-bar entry, window-manager requests) or a plain one elsewhere.
#pragma once

#include <memory>
#include <vector>

#include <QSize>
#include <QString>

class QWidget;

namespace kelvaro {

// A further place that shows the application title (a status item in a top bar).
class TitleSink {
public:
    virtual ~TitleSink() = default;
    // Called only when the title's text changes.
    virtual void setTitle(const QString& title) = 0;
};

class Desktop {
public:
    // The desktop for `mainWindow`, which outlives it.
    static std::unique_ptr<Desktop> forWindow(QWidget* mainWindow);

    virtual ~Desktop() = default;
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Once, before the window is first shown: its frame, its place centred on the work area with
    // the client area `size`, and whatever carries the application title.
    virtual void prepareWindow(const QSize& size) = 0;

    // The application title, as the desktop shows it. Costs no round trip to a display server.
    void setApplicationTitle(const QString& title);
    const QString& applicationTitle() const { return m_title; }
    // Between these, a title change is written but need not be sent: the next repaint's flush
    // carries it, and release sends whatever is still queued.
    virtual void holdFlush() {}
    virtual void releaseFlush() {}

    // True while the program's window is the active one.
    bool isApplicationActive() const;

    // Raised, focused, restored if minimised.
    virtual void bringToFront() = 0;
    // Minimised, or off the screen where the desktop minimises nothing it could not bring back.
    virtual void takeAway() = 0;

    // The user asked, through the desktop: the window to the front; to the front, or away when it
    // is in front; the run ended as closing the window ends it.
    void frontRequested() { bringToFront(); }
    virtual void toggleRequested() = 0;
    void closeRequested();

    // Further places for the title, owned from here on; each gets the current title at once.
    void addTitleSink(std::unique_ptr<TitleSink> sink);

protected:
    explicit Desktop(QWidget* mainWindow) : m_main(mainWindow) {}
    // Shows `title` where this desktop shows the application title.
    virtual void writeTitle(const QString& title) = 0;

    QWidget* const m_main;

private:
    QString m_title;
    std::vector<std::unique_ptr<TitleSink>> m_sinks;
};

}  // namespace kelvaro
