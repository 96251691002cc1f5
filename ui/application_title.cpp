#include "application_title.h"

#include <QGuiApplication>
#include <QString>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

namespace kelvaro {

void setTaskBarText(QWidget* window, const QString& text) {
    if (window->windowIconText() == text) return;
    window->setWindowIconText(text);
    // Qt queues the property change on its xcb connection and only sends it with the next
    // request that flushes; push it out so the task bar follows every tick.
    if (!window->windowHandle()) return;
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        if (xcb_connection_t* connection = x11->connection()) xcb_flush(connection);
}

}  // namespace kelvaro
