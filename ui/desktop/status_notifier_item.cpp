// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "status_notifier_item.h"

#include <algorithm>
#include <array>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QImage>
#include <QMetaObject>

namespace kelvaro::sni {

// One image of an icon: width, height, ARGB32 pixels in network byte order: (iiay).
struct IconImage {
    // The width and height are in pixels, and argb holds width*height*4 bytes, one A, R, G, B
    // quadruple per pixel.
    int width = 0;
    int height = 0;
    QByteArray argb;
};

// A menu item with its properties: (ia{sv}).
struct MenuItem {
    int id = 0;
    QVariantMap properties;
};

// A menu item with its properties and its children, each a MenuLayout in a variant: (ia{sv}av).
struct MenuLayout {
    // The children are variants because a D-Bus type cannot contain itself, so each child is
    // another MenuLayout wrapped in a variant.
    int id = 0;
    QVariantMap properties;
    QList<QDBusVariant> children;
};

// Each pair of operators writes and reads the fields in the same order, which must match the
// signature given above its struct.
QDBusArgument& operator<<(QDBusArgument& arg, const IconImage& image) {
    arg.beginStructure();
    arg << image.width << image.height << image.argb;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, IconImage& image) {
    arg.beginStructure();
    arg >> image.width >> image.height >> image.argb;
    arg.endStructure();
    return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const MenuItem& item) {
    arg.beginStructure();
    arg << item.id << item.properties;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, MenuItem& item) {
    arg.beginStructure();
    arg >> item.id >> item.properties;
    arg.endStructure();
    return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const MenuLayout& layout) {
    arg.beginStructure();
    arg << layout.id << layout.properties << layout.children;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, MenuLayout& layout) {
    arg.beginStructure();
    arg >> layout.id >> layout.properties >> layout.children;
    arg.endStructure();
    return arg;
}

}  // namespace kelvaro::sni

// These declarations let QVariant::fromValue hold these types; the constructor also registers them
// with Qt D-Bus before any of them is marshalled.
Q_DECLARE_METATYPE(kelvaro::sni::IconImage)
Q_DECLARE_METATYPE(kelvaro::sni::MenuItem)
Q_DECLARE_METATYPE(kelvaro::sni::MenuLayout)

namespace kelvaro {

namespace {

using sni::IconImage;
using sni::MenuItem;
using sni::MenuLayout;

// Both object paths are registered on the connection itself, so one connection can carry only one
// such item at a time.
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuPath = QStringLiteral("/MenuBar");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kIntrospectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
// The theme icon the package installs; the pixmaps stand in where it is not installed.
const QString kIconName = QStringLiteral("kelvaro-uego");

// Id 0 is the menu's root; the two items are its only children, in the order of kMenuItems.
enum MenuId : int { kRootId = 0, kShowId = 1, kQuitId = 2 };
constexpr std::array<MenuId, 2> kMenuItems{kShowId, kQuitId};

// This is only reached for the two item ids, and any id other than kShowId reads "Quit".
QString menuLabel(int id) {
    return id == kShowId ? QStringLiteral("Show Window") : QStringLiteral("Quit");
}

// The icon is rendered at each listed size, and a size is kept only when the icon really yields
// that width; a pixmap that comes back smaller is skipped. Pixels are written byte by byte with
// alpha first, so the order is big-endian on any host. Example: a 16 by 16 image gives 16*16*4 =
// 1024 bytes.
QList<IconImage> iconImages(const QIcon& icon) {
    QList<IconImage> images;
    for (int size : {16, 22, 24, 32, 48}) {
        const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull() || image.width() != size) continue;
        IconImage out{image.width(), image.height(), {}};
        out.argb.reserve(image.width() * image.height() * 4);
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = line[x];
                out.argb.append(static_cast<char>(qAlpha(p)));
                out.argb.append(static_cast<char>(qRed(p)));
                out.argb.append(static_cast<char>(qGreen(p)));
                out.argb.append(static_cast<char>(qBlue(p)));
            }
        }
        images.append(out);
    }
    return images;
}

// The properties of menu item `id`, only those named in `names` unless it is empty.
QVariantMap menuItemProperties(int id, const QStringList& names) {
    // The root only tells the host that its children form a submenu, while each item is a plain,
    // enabled, visible entry with its label.
    QVariantMap all;
    if (id == kRootId) {
        all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    } else {
        all.insert(QStringLiteral("type"), QStringLiteral("standard"));
        all.insert(QStringLiteral("label"), menuLabel(id));
        all.insert(QStringLiteral("enabled"), true);
        all.insert(QStringLiteral("visible"), true);
    }
    // Example: names {"label", "icon-name"} for id 1 give only {"label": "Show Window"}; names the
    // item lacks are dropped, not reported.
    if (names.isEmpty()) return all;
    QVariantMap wanted;
    for (const QString& name : names)
        if (all.contains(name)) wanted.insert(name, all.value(name));
    return wanted;
}

// This is true only for 0, 1 and 2.
bool isMenuId(int id) {
    return id == kRootId || std::find(kMenuItems.begin(), kMenuItems.end(), id) != kMenuItems.end();
}

// An array of integers may arrive still packed as a QDBusArgument or already unpacked as a list,
// and both forms yield the same QList.
QList<int> intList(const QVariant& value) {
    QList<int> list;
    if (value.canConvert<QDBusArgument>()) {
        value.value<QDBusArgument>() >> list;
    } else {
        list = value.value<QList<int>>();
    }
    return list;
}

// This helper and invalidArgs both return true, so a handler can answer and report the message as
// handled in one return statement.
bool reply(const QDBusConnection& connection, const QDBusMessage& message, const QVariantList& args = {}) {
    connection.send(message.createReply(args));
    return true;
}

bool invalidArgs(const QDBusConnection& connection, const QDBusMessage& message) {
    connection.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("Invalid arguments")));
    return true;
}

// The whole signature must match exactly; a call with other argument types falls through to its
// handler's final false.
bool hasSignature(const QDBusMessage& message, const char* signature) {
    return message.signature() == QLatin1String(signature);
}

// Only spaces are stripped, from both ends; tabs stay.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Case folding covers ASCII letters only; any other byte compares as it is.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

}  // namespace

// The colon-separated list is walked entry by entry. GNOME-Flashback anywhere makes the answer
// false at once, and otherwise any GNOME entry makes it true. Examples: "ubuntu:GNOME" gives true,
// "GNOME:GNOME-Flashback" gives false, and "KDE" or an empty string gives false.
bool isGnomeShellSession(std::string_view xdgCurrentDesktop) {
    bool gnome = false;
    while (true) {
        const std::size_t colon = xdgCurrentDesktop.find(':');
        const std::string_view name = trimmed(xdgCurrentDesktop.substr(0, colon));
        if (equalsIgnoringCase(name, "GNOME-Flashback")) return false;
        if (equalsIgnoringCase(name, "GNOME")) gnome = true;
        // The last entry has been checked, since without a colon substr took the whole remaining
        // text.
        if (colon == std::string_view::npos) return gnome;
        xdgCurrentDesktop.remove_prefix(colon + 1);
    }
}

// m_bus holds no usable connection until start assigns the real one, and the destructor touches it
// only after start. The metatype registration lets the icon images and menu structures go into
// D-Bus replies.
StatusNotifierItem::StatusNotifierItem(Actions actions, QObject* parent)
    : QDBusVirtualObject(parent), m_bus(QString()), m_actions(std::move(actions)) {
    qDBusRegisterMetaType<IconImage>();
    qDBusRegisterMetaType<QList<IconImage>>();
    qDBusRegisterMetaType<MenuItem>();
    qDBusRegisterMetaType<QList<MenuItem>>();
    qDBusRegisterMetaType<MenuLayout>();
}

// Before start nothing was registered, so there is nothing to remove.
StatusNotifierItem::~StatusNotifierItem() {
    if (!m_started) return;
    m_bus.unregisterObject(kItemPath);
    m_bus.unregisterObject(kMenuPath);
}

void StatusNotifierItem::start(const QDBusConnection& bus, const QIcon& icon) {
    // Repeated calls and a disconnected bus do nothing; any text given to setTitle before start is
    // already in m_label and is used here.
    if (m_started || !bus.isConnected()) return;
    m_bus = bus;
    if (!m_bus.registerVirtualObject(kItemPath, this) || !m_bus.registerVirtualObject(kMenuPath, this)) {
        // If the item path registered but the menu path did not, the item path is released again.
        m_bus.unregisterObject(kItemPath);
        return;  // another item of this connection holds the paths
    }
    m_started = true;
    // Title is fixed at the label as it stands now; only XAyatanaLabel follows later setTitle
    // calls.
    m_title = m_label;
    // The pixmaps are built once here and reused by every property read.
    m_pixmaps = QVariant::fromValue(iconImages(icon));
    m_service = m_bus.baseService();
    // A watcher that appears later, or comes back after its owner restarts, gets the registration
    // again through registerWithWatcher.
    m_watcher = new QDBusServiceWatcher(kWatcherService, m_bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { registerWithWatcher(); });

    // The unique name, not a well-known one: GNOME's AppIndicator extension (53) watches a
    // well-known name's owner, takes the first report of it for a change, drops the item's Id
    // and Menu, and then fails to read them back.
    registerWithWatcher();
}

void StatusNotifierItem::registerWithWatcher() {
    // The reply, whether success or error, is ignored, because a missing watcher is handled by
    // m_watcher's next serviceRegistered.
    QDBusMessage call = QDBusMessage::createMethodCall(kWatcherService, QStringLiteral("/StatusNotifierWatcher"),
                                                       kWatcherService, QStringLiteral("RegisterStatusNotifierItem"));
    call.setArguments({m_service});
    call.setAutoStartService(false);  // no watcher is a normal state; the service watcher waits for one
    send(call, [](const QDBusMessage&) {});
}

void StatusNotifierItem::send(const QDBusMessage& message, std::function<void(const QDBusMessage&)> onReply) {
    // m_pending counts calls still in flight, and each finished call decrements it before its
    // callback runs.
    ++m_pending;
    auto* watch = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    connect(watch, &QDBusPendingCallWatcher::finished, this, [this, watch, onReply = std::move(onReply)] {
        --m_pending;
        onReply(watch->reply());
        // The watcher is deleted with deleteLater rather than delete, because it is still emitting
        // finished when this runs.
        watch->deleteLater();
    });
}

// Signals are sent without waiting for anything, and the path and interface say which object emits
// them.
void StatusNotifierItem::signal(const QString& path, const QString& interface, const QString& name,
                                const QVariantList& args) {
    QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
    message.setArguments(args);
    m_bus.send(message);
}

void StatusNotifierItem::setTitle(const QString& title) {
    // Unchanged text sends nothing, and before start the text is only stored.
    if (m_label == title) return;
    m_label = title;
    if (!m_started) return;
    // The guide is the text itself: the label's width follows its text.
    signal(kItemPath, kItemInterface, QStringLiteral("XAyatanaNewLabel"), {m_label, m_label});
    announceLabel();
}

void StatusNotifierItem::announceLabel() {
    // The empty list at the end says that no property was invalidated, so hosts take the new
    // values from the map.
    QVariantMap changed{{QStringLiteral("XAyatanaLabel"), m_label}, {QStringLiteral("XAyatanaLabelGuide"), m_label}};
    signal(kItemPath, kPropertiesInterface, QStringLiteral("PropertiesChanged"),
           {kItemInterface, changed, QStringList()});
}

// Each value must have the type that introspect announces: WindowId an int, Menu an object path
// and IconPixmap an a(iiay).
QVariantMap StatusNotifierItem::itemProperties() const {
    return {
        {QStringLiteral("Category"), QStringLiteral("ApplicationStatus")},
        {QStringLiteral("Id"), QCoreApplication::applicationName()},
        {QStringLiteral("Title"), m_title},
        {QStringLiteral("Status"), QStringLiteral("Active")},
        {QStringLiteral("WindowId"), 0},
        {QStringLiteral("IconName"), kIconName},
        {QStringLiteral("IconPixmap"), m_pixmaps},
        {QStringLiteral("OverlayIconName"), QString()},
        {QStringLiteral("AttentionIconName"), QString()},
        {QStringLiteral("ItemIsMenu"), false},
        {QStringLiteral("Menu"), QVariant::fromValue(QDBusObjectPath(kMenuPath))},
        {QStringLiteral("XAyatanaLabel"), m_label},
        {QStringLiteral("XAyatanaLabelGuide"), m_label},
    };
}

QVariantMap StatusNotifierItem::menuProperties() const {
    // Version is an unsigned literal so that it marshals as "u", as introspected.
    return {
        {QStringLiteral("Version"), 3u},
        {QStringLiteral("TextDirection"), QStringLiteral("ltr")},
        {QStringLiteral("Status"), QStringLiteral("normal")},
        {QStringLiteral("IconThemePath"), QStringList()},
    };
}

// Qt serves this text in answer to Introspect on the two paths; any other path gets an empty
// string.
QString StatusNotifierItem::introspect(const QString& path) const {
    if (path == kItemPath)
        return QStringLiteral(
            "<interface name=\"org.kde.StatusNotifierItem\">"
            "<property name=\"Category\" type=\"s\" access=\"read\"/>"
            "<property name=\"Id\" type=\"s\" access=\"read\"/>"
            "<property name=\"Title\" type=\"s\" access=\"read\"/>"
            "<property name=\"Status\" type=\"s\" access=\"read\"/>"
            "<property name=\"WindowId\" type=\"i\" access=\"read\"/>"
            "<property name=\"IconName\" type=\"s\" access=\"read\"/>"
            "<property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
            "<property name=\"OverlayIconName\" type=\"s\" access=\"read\"/>"
            "<property name=\"AttentionIconName\" type=\"s\" access=\"read\"/>"
            "<property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>"
            "<property name=\"Menu\" type=\"o\" access=\"read\"/>"
            "<property name=\"XAyatanaLabel\" type=\"s\" access=\"read\"/>"
            "<property name=\"XAyatanaLabelGuide\" type=\"s\" access=\"read\"/>"
            "<method name=\"Activate\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
            "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
            "<method name=\"SecondaryActivate\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
            "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
            "<method name=\"ContextMenu\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
            "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
            "<method name=\"Scroll\"><arg name=\"delta\" type=\"i\" direction=\"in\"/>"
            "<arg name=\"orientation\" type=\"s\" direction=\"in\"/></method>"
            "<signal name=\"XAyatanaNewLabel\"><arg name=\"label\" type=\"s\"/><arg name=\"guide\" type=\"s\"/></signal>"
            "</interface>");
    if (path == kMenuPath)
        return QStringLiteral(
            "<interface name=\"com.canonical.dbusmenu\">"
            "<property name=\"Version\" type=\"u\" access=\"read\"/>"
            "<property name=\"TextDirection\" type=\"s\" access=\"read\"/>"
            "<property name=\"Status\" type=\"s\" access=\"read\"/>"
            "<property name=\"IconThemePath\" type=\"as\" access=\"read\"/>"
            "<method name=\"GetLayout\"><arg type=\"i\" name=\"parentId\" direction=\"in\"/>"
            "<arg type=\"i\" name=\"recursionDepth\" direction=\"in\"/>"
            "<arg type=\"as\" name=\"propertyNames\" direction=\"in\"/>"
            "<arg type=\"u\" name=\"revision\" direction=\"out\"/>"
            "<arg type=\"(ia{sv}av)\" name=\"layout\" direction=\"out\"/></method>"
            "<method name=\"GetGroupProperties\"><arg type=\"ai\" name=\"ids\" direction=\"in\"/>"
            "<arg type=\"as\" name=\"propertyNames\" direction=\"in\"/>"
            "<arg type=\"a(ia{sv})\" name=\"properties\" direction=\"out\"/></method>"
            "<method name=\"GetProperty\"><arg type=\"i\" name=\"id\" direction=\"in\"/>"
            "<arg type=\"s\" name=\"name\" direction=\"in\"/><arg type=\"v\" name=\"value\" direction=\"out\"/></method>"
            "<method name=\"Event\"><arg type=\"i\" name=\"id\" direction=\"in\"/>"
            "<arg type=\"s\" name=\"eventId\" direction=\"in\"/><arg type=\"v\" name=\"data\" direction=\"in\"/>"
            "<arg type=\"u\" name=\"timestamp\" direction=\"in\"/></method>"
            "<method name=\"EventGroup\"><arg type=\"a(isvu)\" name=\"events\" direction=\"in\"/>"
            "<arg type=\"ai\" name=\"idErrors\" direction=\"out\"/></method>"
            "<method name=\"AboutToShow\"><arg type=\"i\" name=\"id\" direction=\"in\"/>"
            "<arg type=\"b\" name=\"needUpdate\" direction=\"out\"/></method>"
            "<method name=\"AboutToShowGroup\"><arg type=\"ai\" name=\"ids\" direction=\"in\"/>"
            "<arg type=\"ai\" name=\"updatesNeeded\" direction=\"out\"/>"
            "<arg type=\"ai\" name=\"idErrors\" direction=\"out\"/></method>"
            "<signal name=\"ItemsPropertiesUpdated\"><arg type=\"a(ia{sv})\" name=\"updatedProps\"/>"
            "<arg type=\"a(ias)\" name=\"removedProps\"/></signal>"
            "<signal name=\"LayoutUpdated\"><arg type=\"u\" name=\"revision\"/><arg type=\"i\" name=\"parent\"/></signal>"
            "</interface>");
    return {};
}

bool StatusNotifierItem::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    // Returning false leaves the message to Qt's own handling, so signals and replies never reach
    // the handlers below.
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    if (message.interface() == kIntrospectableInterface) {
        // GNOME's AppIndicator extension (59) draws the item from the properties of its GetAll
        // before it has set up its reading of XAyatanaLabel, and draws the label again only on a
        // PropertiesChanged; a repeated XAyatanaNewLabel it drops as unchanged. It introspects the
        // item once that reading is set up: the label goes out again then.
        if (message.path() == kItemPath && message.member() == QLatin1String("Introspect")) announceLabel();
        return false;  // Qt answers from introspect()
    }
    // Properties calls are taken for either path, and handleProperties picks the set by path and
    // by the interface argument.
    if (message.interface() == kPropertiesInterface) return handleProperties(message, connection);
    // A method call may omit its interface, so an empty one is matched by path alone.
    if (message.path() == kItemPath && (message.interface() == kItemInterface || message.interface().isEmpty()))
        return handleItem(message, connection);
    if (message.path() == kMenuPath && (message.interface() == kMenuInterface || message.interface().isEmpty()))
        return handleMenu(message, connection);
    return false;
}

bool StatusNotifierItem::handleProperties(const QDBusMessage& message, const QDBusConnection& connection) {
    // A missing first argument reads as an empty name, which selects no properties.
    const QString interface = message.arguments().value(0).toString();
    QVariantMap properties;
    if (message.path() == kItemPath && interface == kItemInterface) properties = itemProperties();
    if (message.path() == kMenuPath && interface == kMenuInterface) properties = menuProperties();
    if (message.member() == QLatin1String("GetAll") && hasSignature(message, "s")) {
        // Example: GetAll("") gets an empty map, while GetAll with an unknown interface gets
        // InvalidArgs.
        if (properties.isEmpty() && !interface.isEmpty()) return invalidArgs(connection, message);
        return reply(connection, message, {properties});
    }
    if (message.member() == QLatin1String("Get") && hasSignature(message, "ss")) {
        const QString name = message.arguments().value(1).toString();
        // An unknown name, or any name asked of an interface that matched nothing, gets
        // InvalidArgs.
        if (!properties.contains(name)) return invalidArgs(connection, message);
        return reply(connection, message, {QVariant::fromValue(QDBusVariant(properties.value(name)))});
    }
    // Every property is read-only, so Set is refused whatever its arguments.
    if (message.member() == QLatin1String("Set")) {
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"),
                                                 QStringLiteral("Read-only property")));
        return true;
    }
    return false;
}

bool StatusNotifierItem::handleItem(const QDBusMessage& message, const QDBusConnection& connection) {
    const QString& member = message.member();
    if (member == QLatin1String("Activate") && hasSignature(message, "ii")) {
        // The action is queued and the reply sent now, so the caller is answered before the window
        // moves.
        later(m_actions.bringToFront);
        return reply(connection, message);
    }
    // The host shows the menu itself; the middle button and the wheel mean nothing here.
    if ((member == QLatin1String("SecondaryActivate") || member == QLatin1String("ContextMenu")) &&
        hasSignature(message, "ii"))
        return reply(connection, message);
    if (member == QLatin1String("Scroll") && hasSignature(message, "is")) return reply(connection, message);
    return false;
}

bool StatusNotifierItem::handleMenu(const QDBusMessage& message, const QDBusConnection& connection) {
    const QString& member = message.member();
    const QVariantList args = message.arguments();
    if (member == QLatin1String("GetLayout") && hasSignature(message, "iias")) {
        const int parent = args.value(0).toInt();
        const int depth = args.value(1).toInt();
        const QStringList names = args.value(2).toStringList();
        // Example: GetLayout(0, -1, []) gives the root with children 1 and 2, each with its four
        // properties; GetLayout(1, ...) gives item 1 alone; GetLayout(5, ...) gives InvalidArgs.
        if (!isMenuId(parent)) return invalidArgs(connection, message);
        MenuLayout layout{parent, menuItemProperties(parent, names), {}};
        // Only the root has children, and any depth other than 0 includes them; the children never
        // carry children of their own.
        if (parent == kRootId && depth != 0)
            for (MenuId id : kMenuItems)
                layout.children.append(
                    QDBusVariant(QVariant::fromValue(MenuLayout{id, menuItemProperties(id, names), {}})));
        // The menu never changes, so one revision number serves every reply, and no LayoutUpdated
        // is ever needed.
        constexpr uint kRevision = 1;
        return reply(connection, message, {kRevision, QVariant::fromValue(layout)});
    }
    if (member == QLatin1String("GetGroupProperties") && hasSignature(message, "aias")) {
        const QStringList names = args.value(1).toStringList();
        QList<MenuItem> items;
        // Unknown ids are left out of the answer rather than reported as errors.
        for (int id : intList(args.value(0)))
            if (isMenuId(id)) items.append({id, menuItemProperties(id, names)});
        return reply(connection, message, {QVariant::fromValue(items)});
    }
    if (member == QLatin1String("GetProperty") && hasSignature(message, "is")) {
        const int id = args.value(0).toInt();
        // Example: GetProperty(2, "label") gives "Quit"; an unknown id has no properties, so any
        // name asked of it gets InvalidArgs.
        const QVariantMap properties = isMenuId(id) ? menuItemProperties(id, {}) : QVariantMap();
        const QString name = args.value(1).toString();
        if (!properties.contains(name)) return invalidArgs(connection, message);
        return reply(connection, message, {QVariant::fromValue(QDBusVariant(properties.value(name)))});
    }
    if (member == QLatin1String("Event") && hasSignature(message, "isvu")) {
        const int id = args.value(0).toInt();
        if (!isMenuId(id)) return invalidArgs(connection, message);
        // Only a click acts, and other events are acknowledged and otherwise ignored.
        if (args.value(1).toString() == QLatin1String("clicked")) runMenuItem(id);
        return reply(connection, message);
    }
    if (member == QLatin1String("EventGroup") && hasSignature(message, "a(isvu)")) {
        QList<int> errors;
        // The array of structures is read field by field, and all four fields must be read for
        // each element so that the next element starts in the right place.
        const QDBusArgument events = args.value(0).value<QDBusArgument>();
        events.beginArray();
        while (!events.atEnd()) {
            int id = 0;
            QString eventId;
            QDBusVariant data;
            uint timestamp = 0;
            events.beginStructure();
            events >> id >> eventId >> data >> timestamp;
            events.endStructure();
            // Unknown ids are collected and returned, and the rest of the group is still
            // processed.
            if (!isMenuId(id)) {
                errors.append(id);
            } else if (eventId == QLatin1String("clicked")) {
                runMenuItem(id);
            }
        }
        events.endArray();
        return reply(connection, message, {QVariant::fromValue(errors)});
    }
    if (member == QLatin1String("AboutToShow") && hasSignature(message, "i")) {
        if (!isMenuId(args.value(0).toInt())) return invalidArgs(connection, message);
        // The false answer tells the host that the menu needs no refresh before it is shown.
        return reply(connection, message, {false});
    }
    if (member == QLatin1String("AboutToShowGroup") && hasSignature(message, "ai")) {
        QList<int> errors;
        for (int id : intList(args.value(0)))
            if (!isMenuId(id)) errors.append(id);
        // No item ever needs an update, so only unknown ids come back, as errors.
        return reply(connection, message, {QVariant::fromValue(QList<int>()), QVariant::fromValue(errors)});
    }
    return false;
}

void StatusNotifierItem::runMenuItem(int id) {
    // A click on the root id runs nothing.
    if (id == kShowId) later(m_actions.bringToFront);
    if (id == kQuitId) later(m_actions.quit);
}

void StatusNotifierItem::later(const std::function<void()>& action) {
    // After the reply has gone: the action may close the window and end the loop.
    if (action) QMetaObject::invokeMethod(this, action, Qt::QueuedConnection);
}

}  // namespace kelvaro
