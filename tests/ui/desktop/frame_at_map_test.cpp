// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The frame centred on the screen as the window manager draws it, also where it told another
// frame before the map: Mutter 48, whose frames another process draws, tells none and draws a
// title bar at the map. A window manager of the test's own on a private Xvfb.
#include <gtest/gtest.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTest>
#include <QWidget>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "x11_connection.h"
#include "x11_desktop.h"

namespace kelvaro {
namespace {

using namespace std::chrono_literals;

struct Frame {
    std::uint32_t left, right, top, bottom;  // the order of _NET_FRAME_EXTENTS
};

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    auto* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
}

// Answers _NET_REQUEST_FRAME_EXTENTS with `told`; at the map, first puts the window at `placeAt`
// if given, then tells `drawn`, then sets a mark on the window; carries out every configure
// request it gets, and counts those that move the window. Without frames of its own: the
// window's place is its client area's.
class FakeWindowManager {
public:
    FakeWindowManager(Frame told, Frame drawn, std::optional<std::pair<int, int>> placeAt = std::nullopt)
        : m_told(told), m_drawn(drawn), m_placeAt(placeAt) {
        m_c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_c)) return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        m_extents = intern(m_c, "_NET_FRAME_EXTENTS");
        m_request = intern(m_c, "_NET_REQUEST_FRAME_EXTENTS");
        m_mark = intern(m_c, "_KELVARO_TEST_FRAME_TOLD");
        m_barrier = intern(m_c, "_KELVARO_TEST_BARRIER");
        const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_generic_error_t* error =
            xcb_request_check(m_c, xcb_change_window_attributes_checked(m_c, m_root, XCB_CW_EVENT_MASK, &events));
        m_ok = !error;
        std::free(error);
        if (m_ok) m_thread = std::thread([this] { run(); });
    }
    ~FakeWindowManager() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        xcb_disconnect(m_c);
    }
    bool ok() const { return m_ok; }
    xcb_atom_t mark() const { return m_mark; }
    int movesAfterMap() const { return m_movesAfterMap; }
    // Returns once every request the program made before the call has reached this window
    // manager and been carried out: the program's connection synced, then a message of ours
    // behind whatever the server queued for us.
    void settle(xcb_connection_t* program) {
        std::free(xcb_get_input_focus_reply(program, xcb_get_input_focus(program), nullptr));
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = m_root;
        message.type = m_barrier;
        message.data.data32[0] = ++m_barrierSent;
        xcb_send_event(m_c, 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT, reinterpret_cast<const char*>(&message));
        xcb_flush(m_c);
        while (m_barrierSeen < m_barrierSent) std::this_thread::sleep_for(1ms);
    }

private:
    void run() {
        while (!m_stop) {
            xcb_generic_event_t* event = xcb_poll_for_event(m_c);
            if (!event) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            handle(event);
            std::free(event);
            xcb_flush(m_c);
        }
    }
    void setFrame(xcb_window_t w, const Frame& f) {
        const std::uint32_t v[4] = {f.left, f.right, f.top, f.bottom};
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, w, m_extents, XCB_ATOM_CARDINAL, 32, 4, v);
    }
    // Whether the request puts the window somewhere else (Qt asks again for the place it has).
    bool moves(const xcb_configure_request_event_t& r) {
        auto* g = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, r.window), nullptr);
        const bool moved = g && (((r.value_mask & XCB_CONFIG_WINDOW_X) && r.x != g->x) ||
                                 ((r.value_mask & XCB_CONFIG_WINDOW_Y) && r.y != g->y));
        std::free(g);
        return moved;
    }
    void handle(xcb_generic_event_t* event) {
        switch (event->response_type & 0x7f) {
            case XCB_CLIENT_MESSAGE: {
                const auto* m = reinterpret_cast<xcb_client_message_event_t*>(event);
                if (m->type == m_request) setFrame(m->window, m_told);
                if (m->type == m_barrier) {
                    // Whatever this window manager asked before is carried out by the server.
                    std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
                    m_barrierSeen = m->data.data32[0];
                }
                break;
            }
            case XCB_MAP_REQUEST: {
                const xcb_window_t w = reinterpret_cast<xcb_map_request_event_t*>(event)->window;
                if (m_placeAt) {
                    const std::uint32_t place[] = {static_cast<std::uint32_t>(m_placeAt->first),
                                                   static_cast<std::uint32_t>(m_placeAt->second)};
                    xcb_configure_window(m_c, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
                }
                xcb_map_window(m_c, w);
                setFrame(w, m_drawn);
                xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, w, m_mark, XCB_ATOM_CARDINAL, 32, 0, nullptr);
                m_mapped.insert(w);
                break;
            }
            case XCB_CONFIGURE_REQUEST: {
                const auto* r = reinterpret_cast<xcb_configure_request_event_t*>(event);
                std::vector<std::uint32_t> values;
                std::uint16_t mask = 0;
                auto add = [&](std::uint16_t bit, std::int32_t value) {
                    if (r->value_mask & bit) {
                        mask |= bit;
                        values.push_back(static_cast<std::uint32_t>(value));
                    }
                };
                add(XCB_CONFIG_WINDOW_X, r->x);
                add(XCB_CONFIG_WINDOW_Y, r->y);
                add(XCB_CONFIG_WINDOW_WIDTH, r->width);
                add(XCB_CONFIG_WINDOW_HEIGHT, r->height);
                if (m_mapped.count(r->window) && moves(*r)) ++m_movesAfterMap;
                xcb_configure_window(m_c, r->window, mask, values.data());
                break;
            }
            default: break;
        }
    }

    const Frame m_told, m_drawn;
    const std::optional<std::pair<int, int>> m_placeAt;
    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_root = XCB_NONE;
    xcb_atom_t m_extents = XCB_NONE, m_request = XCB_NONE, m_mark = XCB_NONE, m_barrier = XCB_NONE;
    bool m_ok = false;
    std::set<xcb_window_t> m_mapped;  // the thread's own
    std::atomic<int> m_movesAfterMap{0};
    std::atomic<std::uint32_t> m_barrierSeen{0};
    std::uint32_t m_barrierSent = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Whether the program has heard the window manager's mark on `window`: everything the window
// manager did before it has gone through the program's event filters.
class MarkHeard : public QAbstractNativeEventFilter {
public:
    MarkHeard(xcb_window_t window, xcb_atom_t mark) : m_window(window), m_mark(mark) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~MarkHeard() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
    bool heard() const { return m_heard; }
    bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override {
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (p->window == m_window && p->atom == m_mark) m_heard = true;
        }
        return false;
    }

private:
    const xcb_window_t m_window;
    const xcb_atom_t m_mark;
    bool m_heard = false;
};

class FrameAtMap : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs Xvfb";
        c = xcb_connect(nullptr, nullptr);
        ASSERT_EQ(xcb_connection_has_error(c), 0);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        screenWidth = screen->width_in_pixels;
        screenHeight = screen->height_in_pixels;
    }
    void TearDown() override {
        if (c) xcb_disconnect(c);
    }
    // The client area's place on the screen (the window manager of these tests leaves it on the root).
    std::pair<int, int> place(QWidget& main) {
        std::pair<int, int> at{-1, -1};
        if (auto* g =
                xcb_get_geometry_reply(c, xcb_get_geometry(c, static_cast<xcb_window_t>(main.winId())), nullptr)) {
            at = {g->x, g->y};
            std::free(g);
        }
        return at;
    }
    // Shows the window with `wm` managing it, until the program has heard all of the map.
    void show(QWidget& main, X11Desktop& desktop, FakeWindowManager& wm) {
        desktop.prepareWindow(kSize);
        MarkHeard mark(static_cast<xcb_window_t>(main.winId()), wm.mark());
        main.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return mark.heard(); }, 30000)) << "the map never reached the program";
        wm.settle(x11::connection());
    }

    static constexpr QSize kSize{295, 200};
    xcb_connection_t* c = nullptr;
    int screenWidth = 0, screenHeight = 0;
};

TEST_F(FrameAtMap, FrameDrawnAtTheMapIsCentred) {
    struct Case {
        Frame told, drawn;
        const char* what;
    };
    // clang-format off
    const Case cases[] = {
        {{0, 0, 0, 0}, {0, 0, 37, 0}, "none told, a title bar drawn (Mutter 48)"},
        {{0, 0, 37, 0}, {0, 0, 37, 0}, "the frame told before the map (Mutter 43, xfwm4)"},
        {{0, 0, 0, 0}, {4, 4, 24, 4}, "none told, a title bar and borders drawn"},
    };
    // clang-format on
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        FakeWindowManager wm(k.told, k.drawn);
        ASSERT_TRUE(wm.ok()) << "another window manager runs";
        QWidget main;
        X11Desktop desktop(&main);
        show(main, desktop, wm);
        if (HasFatalFailure()) return;
        const auto [x, y] = place(main);
        const double frameCentreX =
            x - static_cast<int>(k.drawn.left) + (kSize.width() + k.drawn.left + k.drawn.right) / 2.0;
        const double frameCentreY =
            y - static_cast<int>(k.drawn.top) + (kSize.height() + k.drawn.top + k.drawn.bottom) / 2.0;
        EXPECT_NEAR(frameCentreX, screenWidth / 2.0, 1.0);
        EXPECT_NEAR(frameCentreY, screenHeight / 2.0, 1.0);
        if (k.told.top == k.drawn.top && k.told.left == k.drawn.left) {
            EXPECT_EQ(wm.movesAfterMap(), 0) << "moved although the frame was the one told";
        }
    }
}

TEST_F(FrameAtMap, WindowPlacedElsewhereByTheWindowManagerStaysThere) {
    FakeWindowManager wm({0, 0, 0, 0}, {0, 0, 37, 0}, std::pair{10, 60});
    ASSERT_TRUE(wm.ok()) << "another window manager runs";
    QWidget main;
    X11Desktop desktop(&main);
    show(main, desktop, wm);
    if (HasFatalFailure()) return;
    EXPECT_EQ(place(main), (std::pair{10, 60}));
    EXPECT_EQ(wm.movesAfterMap(), 0);
}

}  // namespace
}  // namespace kelvaro
