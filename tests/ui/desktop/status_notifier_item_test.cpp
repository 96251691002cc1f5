// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The status notifier item on a private session bus, read and driven from a second connection as
// GNOME Shell's AppIndicator extension does: a fake watcher takes the registration, GetAll gives
// the properties the extension reads, the label's signals come once per change, the menu's items
// and Activate reach the program.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "private_bus.h"
#include "status_notifier_item.h"
#include "window_icon.h"

namespace kelvaro {

// Takes the signals the item sends.
class LabelRecorder : public QObject {
    Q_OBJECT
public:
    // Labels from XAyatanaNewLabel, in arrival order; `guides` holds each signal's second argument
    // at the same index.
    QStringList newLabels;
    QStringList guides;
    // XAyatanaLabel values from PropertiesChanged, in arrival order.
    QStringList changedLabels;

public Q_SLOTS:
    void onNewLabel(const QString& label, const QString& guide) {
        newLabels << label;
        guides << guide;
    }
    // Changes on other interfaces, and changes without XAyatanaLabel, are dropped; the list of
    // invalidated names is ignored.
    void onPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&) {
        if (interface == QLatin1String("org.kde.StatusNotifierItem") &&
            changed.contains(QStringLiteral("XAyatanaLabel")))
            changedLabels << changed.value(QStringLiteral("XAyatanaLabel")).toString();
    }
};

namespace {

using namespace std::chrono_literals;
using test::PrivateBus;

// Well-known names of the watcher, item and menu interfaces that the item and the GNOME Shell
// extension use.
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");

// What the desktop's watcher sees: the services that registered, and who sent them.
class FakeWatcher : public QDBusVirtualObject {
public:
    // `service` is the argument the item passed; `sender` is the unique name the call came from,
    // so a test can tell that the item's own connection registered.
    struct Registration {
        QString service, sender;
    };
    std::vector<Registration> registrations;

    // Declares only the registration method, which is all the item calls on the watcher.
    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.kde.StatusNotifierWatcher\"><method name=\"RegisterStatusNotifierItem\">"
            "<arg name=\"service\" type=\"s\" direction=\"in\"/></method></interface>");
    }
    // Any other member returns false, as not handled. The empty reply lets the item's pending
    // registration call finish successfully.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("RegisterStatusNotifierItem")) return false;
        // On an incoming call, service() is the sender's unique name, later compared with
        // itemBus->baseService().
        registrations.push_back({message.arguments().value(0).toString(), message.service()});
        connection.send(message.createReply());
        return true;
    }
};

// Every message Qt prints while it is installed.
class MessageCatcher {
public:
    // Clears earlier captures so each test starts empty. The handler is a captureless lambda,
    // because qInstallMessageHandler takes a plain function pointer; that is why the list lives in
    // a function-local static.
    MessageCatcher() {
        caught().clear();
        m_previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) { caught() << text; });
    }
    // Puts back whichever handler was installed before, so Qt's output returns to normal after the
    // test.
    ~MessageCatcher() { qInstallMessageHandler(m_previous); }
    // A copy would restore the previous handler a second time on destruction.
    MessageCatcher(const MessageCatcher&) = delete;
    MessageCatcher& operator=(const MessageCatcher&) = delete;
    static QStringList& caught() {
        static QStringList messages;
        return messages;
    }

private:
    QtMessageHandler m_previous;
};

// Polls `condition`, running the event loop for up to 10 ms per pass and sleeping 1 ms, so D-Bus
// replies and signals reach their receivers on this thread. It returns false only when the
// deadline passes with the condition still false. The condition is checked before the deadline, so
// a condition that already holds returns true even with a zero timeout.
template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds timeout = 5s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Two connections to one private bus: itemBus serves the item, and hostBus plays the desktop, both
// as the watcher and as the extension that reads and drives the item.
class StatusItem : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bus.ok()) GTEST_SKIP() << "dbus-daemon is not installed";
        // Qt keeps a named connection until disconnectFromBus, so each test uses fresh names:
        // item1 and host1, then item2 and host2, and so on.
        static int connections = 0;
        const QString address = QString::fromStdString(bus.address());
        itemBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("item%1").arg(++connections)));
        hostBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("host%1").arg(connections)));
        ASSERT_TRUE(itemBus->isConnected());
        ASSERT_TRUE(hostBus->isConnected());
        // The first action counts in `fronts` and the second in `quits`, so a test can tell which
        // of them Activate or a menu click ran.
        item = std::make_unique<StatusNotifierItem>(
            StatusNotifierItem::Actions{[this] { ++fronts; }, [this] { ++quits; }});
        // Every test starts with this title, so it is also the label the tests expect before any
        // change.
        item->setTitle(QStringLiteral("Kelvaro UEGO"));  // as the window's start sets it
    }
    void TearDown() override {
        // The item goes before its connection is dropped, so it is destroyed while the connection
        // still exists.
        item.reset();
        if (itemBus) QDBusConnection::disconnectFromBus(itemBus->name());
        if (hostBus) QDBusConnection::disconnectFromBus(hostBus->name());
    }

    // Tests that expect registration straight away call this before item->start;
    // WatcherThatAppearsLaterGetsTheRegistration calls it afterwards.
    void startWatcher() {
        ASSERT_TRUE(hostBus->registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), &watcher));
        ASSERT_TRUE(hostBus->registerService(kWatcherService));
    }
    // A call from the host, answered while this thread goes on dispatching the item's events.
    QDBusMessage call(const QString& path, const QString& interface, const QString& member, const QVariantList& args) {
        // Addressed to whatever service name the item took, read back from the item.
        QDBusMessage message = QDBusMessage::createMethodCall(item->serviceName(), path, interface, member);
        message.setArguments(args);
        QDBusPendingCall pending = hostBus->asyncCall(message);
        waitFor([&] { return pending.isFinished(); }, 10s);
        // The 10 s wait's result is not checked here; callers judge the reply by its type.
        return pending.reply();
    }
    // GetAll's single a{sv} argument arrives as a QDBusArgument, which qdbus_cast turns into a
    // map. A failed call records a non-fatal failure, and the test goes on with whatever the cast
    // gives.
    QVariantMap getAll(const QString& path, const QString& interface) {
        const QDBusMessage reply =
            call(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"), {interface});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        return qdbus_cast<QVariantMap>(reply.arguments().value(0));
    }
    // An empty service matches signals from any sender on the path, so listening does not depend
    // on the item's service name, which may not exist yet. A failed ASSERT returns only from this
    // helper, not from the test.
    void listen(LabelRecorder& recorder) {
        ASSERT_TRUE(hostBus->connect(QString(), QStringLiteral("/StatusNotifierItem"), kItemInterface,
                                     QStringLiteral("XAyatanaNewLabel"), &recorder,
                                     SLOT(onNewLabel(QString, QString))));
        ASSERT_TRUE(hostBus->connect(QString(), QStringLiteral("/StatusNotifierItem"),
                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                     QStringLiteral("PropertiesChanged"), &recorder,
                                     SLOT(onPropertiesChanged(QString, QVariantMap, QStringList))));
    }

    PrivateBus bus;
    std::unique_ptr<QDBusConnection> itemBus;
    std::unique_ptr<QDBusConnection> hostBus;
    FakeWatcher watcher;
    std::unique_ptr<StatusNotifierItem> item;
    // Counters bumped by the item's two actions; they start at zero for every test.
    int fronts = 0;
    int quits = 0;
};

// The table expects true when a colon-separated entry of XDG_CURRENT_DESKTOP is GNOME in any case,
// but false for GNOME-Flashback sessions. "GNOMEish" and "X-GNOME" show that the whole entry must
// match, not a prefix or suffix.
TEST(GnomeShellSession, IsTheShellWithoutATaskBar) {
    struct Case {
        const char* xdgCurrentDesktop;
        bool gnomeShell;
    };
    // clang-format off
    const Case cases[] = {
        {"GNOME", true},                    // Debian, Fedora
        {"ubuntu:GNOME", true},             // Ubuntu
        {"GNOME-Classic:GNOME", true},      // the shell with its classic extensions
        {"gnome", true},
        {"GNOME-Flashback:GNOME", false},   // metacity or compiz with gnome-panel: a task bar
        {"GNOME-Flashback:Unity", false},
        {"", false},
        {"KDE", false},
        {"X-Cinnamon", false},
        {"XFCE", false},
        {"MATE", false},
        {"Unity:Unity7:ubuntu", false},
        {"GNOMEish", false},
        {"X-GNOME", false},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(isGnomeShellSession(c.xdgCurrentDesktop), c.gnomeShell) << c.xdgCurrentDesktop;
}

TEST_F(StatusItem, RegistersWithTheWatcherAndServesWhatTheExtensionReads) {
    // Installed first, so that any Qt warning from start, the registration or the property reads
    // fails the last check.
    MessageCatcher messages;
    startWatcher();
    item->start(*itemBus, kelvaroIcon());
    ASSERT_TRUE(waitFor([&] { return !watcher.registrations.empty(); })) << "no registration";
    // Exactly one: start must not register twice.
    ASSERT_EQ(watcher.registrations.size(), 1u);
    EXPECT_EQ(watcher.registrations.front().service, item->serviceName());
    // The registration must come from the item's own connection, not from some other connection on
    // the bus.
    EXPECT_EQ(watcher.registrations.front().sender, itemBus->baseService());

    // The one GetAll the extension's proxy makes.
    const QVariantMap p = getAll(QStringLiteral("/StatusNotifierItem"), kItemInterface);
    // With an empty application name the first check would pass on an empty Id; the second check
    // catches that.
    EXPECT_EQ(p.value(QStringLiteral("Id")).toString(), QCoreApplication::applicationName());
    EXPECT_FALSE(p.value(QStringLiteral("Id")).toString().isEmpty());
    EXPECT_EQ(p.value(QStringLiteral("Category")).toString(), QStringLiteral("ApplicationStatus"));
    EXPECT_EQ(p.value(QStringLiteral("Status")).toString(), QStringLiteral("Active"));
    EXPECT_EQ(p.value(QStringLiteral("Title")).toString(), QStringLiteral("Kelvaro UEGO"));
    EXPECT_EQ(p.value(QStringLiteral("IconName")).toString(), QStringLiteral("kelvaro-uego"));
    EXPECT_EQ(p.value(QStringLiteral("XAyatanaLabel")).toString(), QStringLiteral("Kelvaro UEGO"));
    EXPECT_EQ(p.value(QStringLiteral("XAyatanaLabelGuide")).toString(), QStringLiteral("Kelvaro UEGO"));
    // Presence is checked on its own, because a missing key also reads as false through toBool.
    ASSERT_TRUE(p.contains(QStringLiteral("ItemIsMenu")));
    EXPECT_FALSE(p.value(QStringLiteral("ItemIsMenu")).toBool());
    // Menu is an object path, so it is read through QDBusObjectPath before being used as the path
    // of the menu calls below.
    const QString menu = p.value(QStringLiteral("Menu")).value<QDBusObjectPath>().path();
    EXPECT_EQ(menu, QStringLiteral("/MenuBar"));

    // The window's icon, so the item shows it uninstalled: 32 x 32, ARGB in network byte order.
    const QImage icon = kelvaroIcon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    // IconPixmap is an array of (width, height, bytes) structures, one for each size the item
    // offers.
    const QDBusArgument pixmaps = p.value(QStringLiteral("IconPixmap")).value<QDBusArgument>();
    bool found32 = false;
    pixmaps.beginArray();
    while (!pixmaps.atEnd()) {
        int width = 0, height = 0;
        QByteArray argb;
        pixmaps.beginStructure();
        pixmaps >> width >> height >> argb;
        pixmaps.endStructure();
        // Checked for every entry before sizes other than 32 are skipped: a 32 x 32 entry must
        // carry 4096 bytes.
        ASSERT_EQ(argb.size(), width * height * 4);
        if (width != 32 || height != 32) continue;
        found32 = true;
        for (const QPoint at : {QPoint(0, 0), QPoint(16, 16), QPoint(10, 22)}) {
            const QRgb px = icon.pixel(at);
            // Row-major offset of pixel (x, y) in a 32-pixel-wide image: for (10, 22) that is 4 *
            // (22 * 32 + 10) = 2856.
            const auto* b = reinterpret_cast<const unsigned char*>(argb.constData()) + 4 * (at.y() * 32 + at.x());
            // Network byte order puts alpha first, then red, green and blue, whatever the host's
            // byte order.
            EXPECT_EQ((std::vector<int>{b[0], b[1], b[2], b[3]}),
                      (std::vector<int>{qAlpha(px), qRed(px), qGreen(px), qBlue(px)}))
                << at.x() << "," << at.y();
        }
    }
    pixmaps.endArray();
    EXPECT_TRUE(found32) << "no 32 x 32 pixmap";

    // The menu answers where the item says it is.
    const QVariantMap m = getAll(menu, kMenuInterface);
    // The extension expects version 3 of the dbusmenu interface.
    EXPECT_EQ(m.value(QStringLiteral("Version")).toUInt(), 3u);

    EXPECT_TRUE(messages.caught().isEmpty()) << messages.caught().join(QLatin1Char('\n')).toStdString();
}

// Five setTitle calls with two repeats must give exactly three signals of each kind, one for each
// real change.
TEST_F(StatusItem, LabelIsSentOnceForEachChangeOfTheTitle) {
    startWatcher();
    LabelRecorder recorder;
    listen(recorder);
    item->start(*itemBus, kelvaroIcon());
    ASSERT_TRUE(waitFor([&] { return !watcher.registrations.empty(); }));

    item->setTitle(QStringLiteral(" AFR = 14.7"));
    item->setTitle(QStringLiteral(" AFR = 14.7"));  // the tick rewrites an unchanged title
    item->setTitle(QStringLiteral(" AFR = 12.0"));
    item->setTitle(QStringLiteral(" AFR = 12.0"));
    item->setTitle(QStringLiteral("Kelvaro UEGO"));
    // Signals sent before a reply arrive before it: after this answer every signal is in.
    const QVariantMap p = getAll(QStringLiteral("/StatusNotifierItem"), kItemInterface);
    EXPECT_EQ(recorder.newLabels, (QStringList{QStringLiteral(" AFR = 14.7"), QStringLiteral(" AFR = 12.0"),
                                               QStringLiteral("Kelvaro UEGO")}));
    // Guide and label go out together with the same text, and PropertiesChanged carries the same
    // sequence.
    EXPECT_EQ(recorder.guides, recorder.newLabels);
    EXPECT_EQ(recorder.changedLabels, recorder.newLabels);
    // GetAll agrees with the last signal.
    EXPECT_EQ(p.value(QStringLiteral("XAyatanaLabel")).toString(), QStringLiteral("Kelvaro UEGO"));

    // Unchanged from what the item shows: nothing goes out.
    item->setTitle(QStringLiteral("Kelvaro UEGO"));
    // This reply comes after any signal the last setTitle could have sent, so the count below is
    // final.
    getAll(QStringLiteral("/StatusNotifierItem"), kItemInterface);
    // Still three: setting the label it already shows sent nothing.
    EXPECT_EQ(recorder.newLabels.size(), 3);
}

// GNOME Shell 48's extension draws the item before it reads the label it fetched, and takes a
// label again only from a PropertiesChanged, after its Introspect of the item.
TEST_F(StatusItem, IntrospectOfTheItemIsFollowedByItsLabel) {
    startWatcher();
    LabelRecorder recorder;
    listen(recorder);
    item->start(*itemBus, kelvaroIcon());
    ASSERT_TRUE(waitFor([&] { return !watcher.registrations.empty(); }));
    // The extension reads the properties once before it introspects, as the comment above
    // describes.
    getAll(QStringLiteral("/StatusNotifierItem"), kItemInterface);

    const QString introspectable = QStringLiteral("org.freedesktop.DBus.Introspectable");
    const QDBusMessage reply =
        call(QStringLiteral("/StatusNotifierItem"), introspectable, QStringLiteral("Introspect"), {});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    // The item's path must list its own interface, and the menu's path its menu interface.
    EXPECT_TRUE(reply.arguments().value(0).toString().contains(kItemInterface));
    const QDBusMessage menu = call(QStringLiteral("/MenuBar"), introspectable, QStringLiteral("Introspect"), {});
    EXPECT_TRUE(menu.arguments().value(0).toString().contains(kMenuInterface));

    // The item's signals come in the order it sends them: once this change is in, all are.
    item->setTitle(QStringLiteral(" AFR = 14.7"));
    ASSERT_TRUE(waitFor([&] { return recorder.changedLabels.contains(QStringLiteral(" AFR = 14.7")); }));
    // "Kelvaro UEGO" comes first although the title has not changed since SetUp: the Introspect of
    // the item is followed by a PropertiesChanged with the current label, then the real change.
    EXPECT_EQ(recorder.changedLabels, (QStringList{QStringLiteral("Kelvaro UEGO"), QStringLiteral(" AFR = 14.7")}));
    // The label resent after Introspect goes out only as PropertiesChanged; XAyatanaNewLabel
    // carries only the real change.
    EXPECT_EQ(recorder.newLabels, QStringList{QStringLiteral(" AFR = 14.7")});
}

TEST_F(StatusItem, ActivateAndTheMenuItemsDoWhatTheySay) {
    startWatcher();
    item->start(*itemBus, kelvaroIcon());
    ASSERT_TRUE(waitFor([&] { return !watcher.registrations.empty(); }));

    QDBusMessage reply =
        call(QStringLiteral("/StatusNotifierItem"), kItemInterface, QStringLiteral("Activate"), {10, 5});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    // Activate runs the first action once, and never the quit action.
    EXPECT_TRUE(waitFor([&] { return fronts == 1; }));
    EXPECT_EQ(quits, 0);

    // The extension asks for the whole tree with the types, then for the items' properties.
    reply = call(QStringLiteral("/MenuBar"), kMenuInterface, QStringLiteral("GetLayout"),
                 {0, -1, QStringList{QStringLiteral("type"), QStringLiteral("children-display")}});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    // One revision number, then the root as (id, properties, children), with each child wrapped in
    // a variant.
    ASSERT_EQ(reply.signature(), QStringLiteral("u(ia{sv}av)"));
    // The layout is the second argument, after the revision.
    const QDBusArgument layout = reply.arguments().value(1).value<QDBusArgument>();
    int rootId = -1;
    QVariantMap rootProperties;
    QList<QDBusVariant> children;
    layout.beginStructure();
    layout >> rootId >> rootProperties >> children;
    layout.endStructure();
    EXPECT_EQ(rootId, 0);
    // "submenu" on the root tells the extension that the root has children to show.
    EXPECT_EQ(rootProperties.value(QStringLiteral("children-display")).toString(), QStringLiteral("submenu"));
    std::vector<int> ids;
    for (const QDBusVariant& child : children) {
        const QDBusArgument c = child.variant().value<QDBusArgument>();
        int id = -1;
        QVariantMap properties;
        QList<QDBusVariant> grandChildren;
        c.beginStructure();
        c >> id >> properties >> grandChildren;
        c.endStructure();
        EXPECT_EQ(properties.value(QStringLiteral("type")).toString(), QStringLiteral("standard"));
        // Only the properties named in the request come back, so no label appears yet.
        EXPECT_FALSE(properties.contains(QStringLiteral("label"))) << "asked only for the types";
        EXPECT_TRUE(grandChildren.isEmpty());
        ids.push_back(id);
    }
    // Two entries: show the window and quit.
    ASSERT_EQ(ids.size(), 2u);

    // An empty list of property names asks for all of them, which is why labels and enabled come
    // back.
    reply = call(QStringLiteral("/MenuBar"), kMenuInterface, QStringLiteral("GetGroupProperties"),
                 {QVariant::fromValue(QList<int>{ids[0], ids[1]}), QStringList()});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    QStringList labels;
    const QDBusArgument group = reply.arguments().value(0).value<QDBusArgument>();
    group.beginArray();
    while (!group.atEnd()) {
        int id = -1;
        QVariantMap properties;
        group.beginStructure();
        group >> id >> properties;
        group.endStructure();
        labels << properties.value(QStringLiteral("label")).toString();
        EXPECT_TRUE(properties.value(QStringLiteral("enabled")).toBool());
    }
    group.endArray();
    // The order also fixes which id does what: ids[0] brings the window to the front, ids[1]
    // quits.
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Show Window"), QStringLiteral("Quit")}));

    // The timestamp and data are zero; the argument types follow the menu's Event call.
    const uint timestamp = 0;
    const QVariant data = QVariant::fromValue(QDBusVariant(0));
    // The extension sends AboutToShow and then "opened" on the root before any click.
    reply = call(QStringLiteral("/MenuBar"), kMenuInterface, QStringLiteral("AboutToShow"), {0});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage);
    call(QStringLiteral("/MenuBar"), kMenuInterface, QStringLiteral("Event"),
         {0, QStringLiteral("opened"), data, timestamp});
    call(QStringLiteral("/MenuBar"), kMenuInterface, QStringLiteral("Event"),
         {ids[0], QStringLiteral("clicked"), data, timestamp});
    // Clicking the first entry runs the front action, which Activate already ran once.
    EXPECT_TRUE(waitFor([&] { return fronts == 2; })) << "the first item did not bring the window to the front";
    EXPECT_EQ(quits, 0);
    call(QStringLiteral("/MenuBar"), kMenuInterface, QStringLiteral("Event"),
         {ids[1], QStringLiteral("clicked"), data, timestamp});
    EXPECT_TRUE(waitFor([&] { return quits == 1; })) << "the second item did not end the program";
    // The quit click must not also run the front action.
    EXPECT_EQ(fronts, 2);

    reply = call(QStringLiteral("/MenuBar"), kMenuInterface, QStringLiteral("Event"),
                 {99, QStringLiteral("clicked"), data, timestamp});
    // An unknown id is answered with an error, not ignored.
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << "an item that does not exist";
}

TEST_F(StatusItem, WatcherThatAppearsLaterGetsTheRegistration) {
    MessageCatcher messages;
    item->start(*itemBus, kelvaroIcon());
    // Nothing to register with: the calls come back refused, and nothing is printed.
    ASSERT_TRUE(waitFor([&] { return !item->requestPending(); }));
    EXPECT_TRUE(messages.caught().isEmpty()) << messages.caught().join(QLatin1Char('\n')).toStdString();

    // The watcher name appears only now: the item must notice it and register then.
    startWatcher();
    ASSERT_TRUE(waitFor([&] { return !watcher.registrations.empty(); })) << "the new watcher got nothing";
    EXPECT_EQ(watcher.registrations.front().service, item->serviceName());
    item->setTitle(QStringLiteral(" AFR = 14.7"));
    // The label still follows the title after a late registration.
    EXPECT_EQ(getAll(QStringLiteral("/StatusNotifierItem"), kItemInterface).value(QStringLiteral("XAyatanaLabel")),
              QStringLiteral(" AFR = 14.7"));
    EXPECT_TRUE(messages.caught().isEmpty()) << messages.caught().join(QLatin1Char('\n')).toStdString();
}

TEST_F(StatusItem, StartDoesNotWaitForTheBus) {
    startWatcher();
    // The bus is frozen before start, so start must not wait on any reply.
    bus.freeze();
    MessageCatcher messages;
    item->start(*itemBus, kelvaroIcon());
    // A synchronous call could not have come back from a stopped bus: the requests still wait.
    EXPECT_TRUE(item->requestPending());
    // setTitle must not block on the frozen bus either.
    item->setTitle(QStringLiteral(" AFR = 14.7"));
    // No message moves while the bus is frozen, so the watcher has heard nothing yet.
    EXPECT_TRUE(watcher.registrations.empty());
    bus.resume();
    // Once the bus resumes, the queued registration goes through without another start.
    ASSERT_TRUE(waitFor([&] { return !watcher.registrations.empty(); }));
    EXPECT_EQ(watcher.registrations.front().service, item->serviceName());
    EXPECT_TRUE(messages.caught().isEmpty()) << messages.caught().join(QLatin1Char('\n')).toStdString();
}

TEST_F(StatusItem, WithoutABusNothingHappensAndNothingIsPrinted) {
    MessageCatcher messages;
    // The path does not exist, so the connection never comes up; start must take it without
    // printing anything.
    const QDBusConnection none =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none"));
    ASSERT_FALSE(none.isConnected());
    item->start(none, kelvaroIcon());
    item->setTitle(QStringLiteral(" AFR = 14.7"));
    // Nothing was sent: no request is waiting, and no service name was taken.
    EXPECT_FALSE(item->requestPending());
    EXPECT_TRUE(item->serviceName().isEmpty());
    // The label still follows the title locally, even with no bus.
    EXPECT_EQ(item->label(), QStringLiteral(" AFR = 14.7"));
    // Drops the named connection that Qt keeps even though it never connected.
    QDBusConnection::disconnectFromBus(QStringLiteral("none"));
    EXPECT_TRUE(messages.caught().isEmpty()) << messages.caught().join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace kelvaro

#include "status_notifier_item_test.moc"
