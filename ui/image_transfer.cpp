// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "image_transfer.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <sys/socket.h>
#include <xcb/xcb.h>

namespace kelvaro {

namespace {

constexpr char kNoShmVariable[] = "QT_XCB_NO_MITSHM";
// Room for a full repaint of the window and more; the kernel doubles it and caps it at
// net.core.wmem_max, and a refusal leaves the default, which only costs wake-ups.
constexpr int kSendBufferBytes = 1 << 20;

bool g_weSetNoShm = false;

}  // namespace

void prepareImageTransfer() {
    if (qEnvironmentVariableIsSet(kNoShmVariable)) return;
    g_weSetNoShm = qputenv(kNoShmVariable, "1");
}

void finishImageTransferSetup() {
    if (g_weSetNoShm) {
        qunsetenv(kNoShmVariable);
        g_weSetNoShm = false;
    }
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || xcb_connection_has_error(connection)) return;
    const int fd = xcb_get_file_descriptor(connection);
    int wanted = kSendBufferBytes;
    int now = 0;
    socklen_t length = sizeof now;
    if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &now, &length) == 0 && now >= 2 * wanted) return;
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &wanted, sizeof wanted);
}

}  // namespace kelvaro
