// The main of every test executable. Its target chooses the application object the tests need:
// none, a QCoreApplication for timers, or a QApplication for widgets.
#include <gtest/gtest.h>

#if defined(KELVARO_TEST_APP_WIDGETS)
#include <QApplication>
#elif defined(KELVARO_TEST_APP_CORE)
#include <QCoreApplication>
#endif

int main(int argc, char** argv) {
#if defined(KELVARO_TEST_APP_WIDGETS)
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
