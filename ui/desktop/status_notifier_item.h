// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The program's status notifier item (org.kde.StatusNotifierItem at /StatusNotifierItem) with a
// two-item menu (com.canonical.dbusmenu at /MenuBar), through Qt's own D-Bus module. GNOME Shell
// has no task bar; its AppIndicator extension draws the item's icon and label in the top bar, so
// the label carries the application title there. Every call on the bus is asynchronous: with no
// bus, or no watcher on it, nothing waits, fails or prints.
#pragma once

#include <functional>
#include <string_view>

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QIcon>
#include <QString>
#include <QVariant>

#include "desktop.h"

class QDBusServiceWatcher;

namespace kelvaro {

// True in a GNOME Shell session: XDG_CURRENT_DESKTOP (a colon-separated list) names GNOME, and it
// is not GNOME Flashback, which has a task bar of its own.
bool isGnomeShellSession(std::string_view xdgCurrentDesktop);

class StatusNotifierItem final : public QDBusVirtualObject, public TitleSink {
public:
    struct Actions {
        std::function<void()> bringToFront;  // a click on the item, or the menu's first item
        std::function<void()> quit;          // the menu's second item: as closing the window
    };

    explicit StatusNotifierItem(Actions actions, QObject* parent = nullptr);
    ~StatusNotifierItem() override;
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // Serves the item with `icon` on `bus` and registers it with the watcher, now and whenever a
    // watcher appears; the title at this moment is the item's Title. Does nothing on a bus that
    // is not connected. Call once.
    void start(const QDBusConnection& bus, const QIcon& icon);

    // The application title, as the item's label. A change goes out as one XAyatanaNewLabel and
    // one PropertiesChanged; the same text again sends nothing. A host's Introspect of the item is
    // followed by one PropertiesChanged of the label.
    void setTitle(const QString& title) override;
    const QString& label() const { return m_label; }

    // The bus name the item registers: the connection's unique name. Empty before start.
    const QString& serviceName() const { return m_service; }
    // True while a registration is unanswered.
    bool requestPending() const { return m_pending > 0; }

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    void registerWithWatcher();
    void send(const QDBusMessage& message, std::function<void(const QDBusMessage&)> onReply);
    void signal(const QString& path, const QString& interface, const QString& name, const QVariantList& args);
    // The label and its guide as one PropertiesChanged.
    void announceLabel();
    QVariantMap itemProperties() const;
    QVariantMap menuProperties() const;
    bool handleProperties(const QDBusMessage& message, const QDBusConnection& connection);
    bool handleItem(const QDBusMessage& message, const QDBusConnection& connection);
    bool handleMenu(const QDBusMessage& message, const QDBusConnection& connection);
    void runMenuItem(int id);
    void later(const std::function<void()>& action);

    QDBusConnection m_bus;
    QVariant m_pixmaps;
    QString m_title;
    QString m_label;
    Actions m_actions;
    QString m_service;
    QDBusServiceWatcher* m_watcher = nullptr;
    int m_pending = 0;
    bool m_started = false;
};

}  // namespace kelvaro
