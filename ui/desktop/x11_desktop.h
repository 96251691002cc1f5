// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The desktop on X11: the task-bar entry carries the title, and the window manager is asked
// (EWMH/ICCCM) for the window's frame, its activation and its minimising. On labwc's Xwayland the
// entry is drawn, so that labwc lists it, and the main window takes the focus when offered, so
// that labwc lists it not: its task bar then shows the one entry with the title.
#pragma once

#include <optional>

#include <QAbstractNativeEventFilter>
#include <QMargins>
#include <QObject>
#include <QRect>

#include "desktop.h"
#include "task_bar_entry.h"

namespace kelvaro {

class X11Desktop final : public QObject, public Desktop, public QAbstractNativeEventFilter {
public:
    enum class WindowManager { Ewmh, LabwcXwayland };
    explicit X11Desktop(QWidget* mainWindow, WindowManager windowManager = WindowManager::Ewmh);
    ~X11Desktop() override;

    void prepareWindow(const QSize& size) override;
    void holdFlush() override { m_entry.holdFlush(); }
    void releaseFlush() override { m_entry.releaseFlush(); }
    void bringToFront() override;
    void takeAway() override;
    void toggleRequested() override;

protected:
    void writeTitle(const QString& title) override { m_entry.setText(title); }
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    // The client area of the prepared size where its frame `frame` sits centred on the work area.
    void placeCentred(const QMargins& frame);
    void frameExtentsChanged();

    const WindowManager m_windowManager;
    TaskBarEntry m_entry;
    bool m_filtersNativeEvents = false;
    xcb_atom_t m_protocols = XCB_NONE, m_takeFocus = XCB_NONE;
    xcb_atom_t m_frameExtents = XCB_NONE;
    QSize m_clientSize;
    QPoint m_placedAt;
    // The frame the window manager told before the map, until it draws one.
    std::optional<QMargins> m_frameTold;
    bool m_mainActivatedOnce = false;
    bool m_mainWithdrawn = false;
    QRect m_withdrawnAt;
};

}  // namespace kelvaro
