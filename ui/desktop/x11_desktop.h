// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The desktop on X11: the task-bar entry carries the title, and the window manager is asked
// (EWMH/ICCCM) for the window's frame, its activation and its minimising.
#pragma once

#include <QObject>
#include <QRect>

#include "desktop.h"
#include "task_bar_entry.h"

namespace kelvaro {

class X11Desktop final : public QObject, public Desktop {
public:
    explicit X11Desktop(QWidget* mainWindow);

    void prepareWindow(const QSize& size) override;
    void holdFlush() override { m_entry.holdFlush(); }
    void releaseFlush() override { m_entry.releaseFlush(); }
    void bringToFront() override;
    void takeAway() override;
    void toggleRequested() override;

protected:
    void writeTitle(const QString& title) override { m_entry.setText(title); }
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TaskBarEntry m_entry;
    bool m_mainActivatedOnce = false;
    bool m_mainWithdrawn = false;
    QRect m_withdrawnAt;
};

}  // namespace kelvaro
