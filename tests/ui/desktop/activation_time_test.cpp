// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The window's activation request on X11 carries the server's time of the moment it is made, never
// an older time the program happened to hear: marco refuses a request older than the desktop's own
// request that led to it (a dock stamping its click with the server's time).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <optional>

#include <xcb/xcb.h>

#include "x11_connection.h"
#include "x11_desktop.h"

namespace kelvaro {
namespace {

class ActivationTime : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs Xvfb";
        c = xcb_connect(nullptr, nullptr);
        ASSERT_EQ(xcb_connection_has_error(c), 0);
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        // Where a window manager hears the requests, beside it.
        const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &events);
        clock = xcb_generate_id(c);
        const std::uint32_t propertyEvents = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c, 0, clock, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                          XCB_CW_EVENT_MASK, &propertyEvents);
        xcb_flush(c);
    }
    void TearDown() override {
        if (c) xcb_disconnect(c);
    }

    // The server's time now, as a desktop takes it for its requests.
    xcb_timestamp_t serverTime() {
        xcb_change_property(c, XCB_PROP_MODE_APPEND, clock, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_flush(c);
        while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
            const bool mine = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                              reinterpret_cast<xcb_property_notify_event_t*>(event)->window == clock;
            const xcb_timestamp_t time = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
            std::free(event);
            if (mine) return time;
        }
        return XCB_CURRENT_TIME;
    }
    // The next _NET_ACTIVE_WINDOW request about `window`, while the program's event loop runs.
    std::optional<xcb_client_message_event_t> activationRequest(xcb_window_t window) {
        const xcb_atom_t active = x11::atom(c, "_NET_ACTIVE_WINDOW");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            QTest::qWait(5);
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                std::optional<xcb_client_message_event_t> found;
                if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                    const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                    if (message->type == active && message->window == window) found = *message;
                }
                std::free(event);
                if (found) return found;
            }
        }
        return std::nullopt;
    }

    xcb_connection_t* c = nullptr;
    xcb_window_t root = XCB_NONE;
    xcb_window_t clock = XCB_NONE;
};

TEST_F(ActivationTime, RequestCarriesTheServersTimeOfTheMomentItIsMade) {
    QWidget main;
    X11Desktop desktop(&main);
    desktop.prepareWindow(QSize(200, 100));
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first" : "again");
        const xcb_timestamp_t click = serverTime();
        desktop.bringToFront();
        const auto request = activationRequest(static_cast<xcb_window_t>(main.winId()));
        ASSERT_TRUE(request) << "no _NET_ACTIVE_WINDOW request";
        EXPECT_EQ(request->data.data32[0], 2u) << "not as a pager asks";
        EXPECT_NE(request->data.data32[1], XCB_CURRENT_TIME);
        EXPECT_GE(static_cast<std::int32_t>(request->data.data32[1] - click), 0)
            << "stamped " << request->data.data32[1] << ", older than the click at " << click;
    }
}

}  // namespace
}  // namespace kelvaro
