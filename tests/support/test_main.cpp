// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The main of every test executable. Its target chooses the application object the tests need:
// none, a QCoreApplication for timers, or a QApplication for widgets, offscreen or on an X server
// of their own.
#include <gtest/gtest.h>

#if defined(KELVARO_TEST_APP_X11)
#include <QApplication>

#include <memory>

#include "x_session.h"
#elif defined(KELVARO_TEST_APP_WIDGETS)
#include <QApplication>
#elif defined(KELVARO_TEST_APP_CORE)
#include <QCoreApplication>
#endif

int main(int argc, char** argv) {
#if defined(KELVARO_TEST_APP_X11)
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no server. Without Xvfb the tests find the offscreen platform and skip.
    std::unique_ptr<kelvaro::test::XSession> x;
    if (!GTEST_FLAG_GET(list_tests)) x = std::make_unique<kelvaro::test::XSession>();
    if (x && x->ok()) {
        qputenv("DISPLAY", x->display().c_str());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qputenv("LC_ALL", "C.UTF-8");
    auto app = std::make_unique<QApplication>(argc, argv);
    const int result = RUN_ALL_TESTS();
    app.reset();  // before the server goes
    return result;
#elif defined(KELVARO_TEST_APP_WIDGETS)
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window reads the user's decimal symbol; the tests expect the point of the C locale.
    qputenv("LC_ALL", "C.UTF-8");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
#elif defined(KELVARO_TEST_APP_CORE)
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
#else
    ::testing::InitGoogleTest(&argc, argv);
#endif
    return RUN_ALL_TESTS();
}
