// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// An Xvfb display of our own for end-to-end runs of the real executable, with the few X
// requests the tests need (find a window, read a property, ask a window to close).
#pragma once

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <unistd.h>

#include <xcb/xcb.h>

#include "child_process.h"

namespace kelvaro::test {

inline bool haveProgram(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

class XSession {
public:
    XSession() {
        int fds[2];
        if (!haveProgram("Xvfb") || ::pipe(fds) != 0) return;
        ChildOptions options;
        options.stderrTo = ChildOptions::Output::Discard;
        options.inChild = [reader = fds[0]] { return ::close(reader) == 0 ? 0 : 127; };
        m_server = std::make_unique<ChildProcess>(
            std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                                     "-nolisten", "tcp", "-noreset"},
            options);
        ::close(fds[1]);
        if (!m_server->started()) {
            ::close(fds[0]);
            return;
        }
        char buffer[32] = {};
        std::size_t got = 0;
        while (got < sizeof buffer - 1) {
            const ssize_t n = ::read(fds[0], buffer + got, 1);
            if (n <= 0 || buffer[got] == '\n') break;
            ++got;
        }
        ::close(fds[0]);
        buffer[got] = '\0';
        if (got == 0) return;
        m_display = std::string(":") + buffer;
        m_connection = xcb_connect(m_display.c_str(), nullptr);
        if (xcb_connection_has_error(m_connection)) {
            xcb_disconnect(m_connection);
            m_connection = nullptr;
        }
    }
    ~XSession() {
        if (m_connection) xcb_disconnect(m_connection);
        if (m_server && m_server->signal(SIGTERM)) m_server->wait(std::chrono::seconds(30));
    }
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    bool ok() const { return m_connection != nullptr; }
    const std::string& display() const { return m_display; }

    // A top-level window whose WM_NAME is `title`, waited for up to `timeout`.
    std::optional<xcb_window_t> findWindow(const std::string& title,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        do {
            xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
            if (auto* tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, root), nullptr)) {
                const xcb_window_t* children = xcb_query_tree_children(tree);
                const int count = xcb_query_tree_children_length(tree);
                std::optional<xcb_window_t> found;
                for (int i = 0; i < count && !found; ++i)
                    if (property(children[i], "WM_NAME") == title) found = children[i];
                std::free(tree);
                if (found) return found;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < end);
        return std::nullopt;
    }

    // Every child of the root window: the clients themselves on a bare server, frames and
    // clients' helpers under a window manager.
    std::vector<xcb_window_t> topLevels() {
        std::vector<xcb_window_t> windows;
        if (auto* tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, root()), nullptr)) {
            const xcb_window_t* children = xcb_query_tree_children(tree);
            windows.assign(children, children + xcb_query_tree_children_length(tree));
            std::free(tree);
        }
        return windows;
    }

    // The program's task-bar entry: the other named top-level window of the main window's
    // process (clients that a window manager manages are listed in _NET_CLIENT_LIST).
    std::optional<xcb_window_t> findTaskBarEntry(xcb_window_t mainWindow,
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        do {
            const std::vector<std::uint32_t> pid = cardinals(mainWindow, "_NET_WM_PID");
            std::vector<xcb_window_t> candidates = topLevels();
            for (std::uint32_t w : cardinals(root(), "_NET_CLIENT_LIST")) candidates.push_back(w);
            for (xcb_window_t w : candidates)
                if (w != mainWindow && !pid.empty() && cardinals(w, "_NET_WM_PID") == pid &&
                    !property(w, "_NET_WM_NAME").empty())
                    return w;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < end);
        return std::nullopt;
    }

    // A 32-bit property (CARDINAL, WINDOW, ATOM ...) of a window; empty when absent.
    std::vector<std::uint32_t> cardinals(xcb_window_t window, const char* name) {
        std::vector<std::uint32_t> values;
        auto cookie = xcb_get_property(m_connection, 0, window, intern(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
        if (auto* reply = xcb_get_property_reply(m_connection, cookie, nullptr)) {
            if (reply->format == 32) {
                const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
                values.assign(data, data + xcb_get_property_value_length(reply) / 4);
            }
            std::free(reply);
        }
        return values;
    }

    // The names of the atoms in a property of type ATOM (_NET_WM_STATE, say).
    std::vector<std::string> atomNames(xcb_window_t window, const char* name) {
        std::vector<std::string> names;
        for (std::uint32_t atom : cardinals(window, name)) {
            if (auto* reply = xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, atom), nullptr)) {
                names.emplace_back(xcb_get_atom_name_name(reply),
                                   static_cast<std::size_t>(xcb_get_atom_name_name_length(reply)));
                std::free(reply);
            }
        }
        return names;
    }

    // A window's place on the screen and its size; nullopt once it is gone.
    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
        bool viewable = false;
    };
    std::optional<Geometry> geometry(xcb_window_t window) {
        auto* g = xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        if (!g) return std::nullopt;
        Geometry out{0, 0, g->width, g->height, false};
        std::free(g);
        auto* t = xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, window, root(), 0, 0), nullptr);
        if (t) {
            out.x = t->dst_x;
            out.y = t->dst_y;
            std::free(t);
        }
        if (auto* a = xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window),
                                                      nullptr)) {
            out.viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(a);
        }
        return out;
    }

    // A client message about `window` to the window manager, as pagers and task bars send them
    // (_NET_ACTIVE_WINDOW, _NET_CLOSE_WINDOW, WM_CHANGE_STATE ...).
    void sendToWindowManager(xcb_window_t window, const char* type, std::uint32_t d0 = 0, std::uint32_t d1 = 0,
                             std::uint32_t d2 = 0) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = intern(type);
        event.data.data32[0] = d0;
        event.data.data32[1] = d1;
        event.data.data32[2] = d2;
        xcb_send_event(m_connection, 0, root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        xcb_aux_sync();
    }

    xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root; }

    // Whether the window manager answers _NET_REQUEST_FRAME_EXTENTS for a window not yet mapped
    // within `timeout`, as a program asks before it first shows its window.
    bool frameExtentsAnswered(std::chrono::milliseconds timeout) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const xcb_window_t probe = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 50, 50, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        sendToWindowManager(probe, "_NET_REQUEST_FRAME_EXTENTS");
        const auto end = std::chrono::steady_clock::now() + timeout;
        bool answered = false;
        while (!(answered = cardinals(probe, "_NET_FRAME_EXTENTS").size() == 4) &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        xcb_destroy_window(m_connection, probe);
        xcb_aux_sync();
        return answered;
    }

    // The owner of a selection (WM_S0: the window manager of screen 0); XCB_NONE for none.
    xcb_window_t selectionOwner(const char* name) {
        xcb_window_t owner = XCB_NONE;
        if (auto* reply = xcb_get_selection_owner_reply(m_connection,
                                                        xcb_get_selection_owner(m_connection, intern(name)), nullptr)) {
            owner = reply->owner;
            std::free(reply);
        }
        return owner;
    }

    // A text property (STRING or UTF8_STRING) of a window; empty when absent.
    std::string property(xcb_window_t window, const char* name) {
        const xcb_atom_t atom = intern(name);
        auto cookie = xcb_get_property(m_connection, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
        std::string value;
        if (auto* reply = xcb_get_property_reply(m_connection, cookie, nullptr)) {
            value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                         static_cast<std::size_t>(xcb_get_property_value_length(reply)));
            std::free(reply);
        }
        return value;
    }

    // Waits until the property reads `expected`; returns what it read last.
    std::string waitProperty(xcb_window_t window, const char* name, const std::string& expected,
                             std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        std::string value;
        do {
            value = property(window, name);
            if (value == expected) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < end);
        return value;
    }

    // What a window manager's close button does: WM_DELETE_WINDOW.
    void requestClose(xcb_window_t window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = intern("WM_PROTOCOLS");
        event.data.data32[0] = intern("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(m_connection);
    }

    // Gives the keyboard focus to a window of ours, so the program under test is in the background.
    xcb_window_t focusOtherWindow() {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        if (m_other == 0) {
            m_other = xcb_generate_id(m_connection);
            xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_other, screen->root, 0, 0, 50, 50, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
            xcb_map_window(m_connection, m_other);
            xcb_aux_sync();
        }
        xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_POINTER_ROOT, m_other, XCB_CURRENT_TIME);
        xcb_aux_sync();
        return m_other;
    }

    // Ends the window of focusOtherWindow, so that a display shared by several tests starts each
    // without it in the window manager's history.
    void dropOtherWindow() {
        if (m_other == 0) return;
        xcb_destroy_window(m_connection, m_other);
        xcb_aux_sync();
        m_other = 0;
    }

    xcb_window_t focusedWindow() {
        xcb_window_t window = XCB_NONE;
        if (auto* reply = xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)) {
            window = reply->focus;
            std::free(reply);
        }
        return window;
    }

    // Like waitProperty, with the program under test kept in the background all along: it may
    // activate itself once its window is up, after we first took the focus away.
    std::string waitPropertyInBackground(xcb_window_t window, const char* name, const std::string& expected,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        std::string value;
        do {
            if (m_other == 0 || focusedWindow() != m_other) focusOtherWindow();
            value = property(window, name);
            if (value == expected) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < end);
        return value;
    }

    void focus(xcb_window_t window) {
        xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        xcb_aux_sync();
    }

private:
    void xcb_aux_sync() {
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
    xcb_atom_t intern(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return atom;
    }

    std::unique_ptr<ChildProcess> m_server;
    std::string m_display;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_other = 0;
};

}  // namespace kelvaro::test
