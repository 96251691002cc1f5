// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The real window on Xvfb with a fontconfig that sees only the fonts of the package's font
// dependencies, as on a minimal system where nothing else is installed. fontconfig's sans-serif
// then takes whatever face comes first, a monospace one too: every text must still be sans.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <string>

#include "uego_label.h"
#include "window_fixture.h"

namespace kelvaro {
namespace {

// Not monospace, by its metrics or its name ("Liberation Mono"), nor serif ("Liberation Serif").
::testing::AssertionResult isSans(const QWidget* widget) {
    const QFontInfo info = widget->fontInfo();
    const QString name = info.family();
    const std::string family = name.toStdString();
    // No face at all: Qt reports an empty family, which is neither mono nor serif.
    if (name.isEmpty())
        return ::testing::AssertionFailure() << widget->metaObject()->className() << " \""
                                             << widget->objectName().toStdString() << "\" is drawn in no face";
    if (info.fixedPitch() || name.contains(QStringLiteral("Mono")) ||
        (name.contains(QStringLiteral("Serif")) && !name.contains(QStringLiteral("Sans"))))
        return ::testing::AssertionFailure() << widget->metaObject()->className() << " \""
                                             << widget->objectName().toStdString() << "\" is drawn in " << family;
    return ::testing::AssertionSuccess() << family;
}

class PackageFonts : public test::WindowUnderTest {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs Xvfb";
        // Without the restricted set-up a desktop's sans face hides the fault: fail, not pass.
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("FONTCONFIG_FILE"));
        // Qt lists its generic families (Sans Serif, Monospace) even without a face behind them.
        ASSERT_FALSE(QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family().isEmpty())
            << "fontconfig finds no face among the package's fonts: " << KELVARO_PACKAGE_FONTS;
        for (const QString& family : QFontDatabase::families())
            ASSERT_FALSE(family.startsWith(QStringLiteral("DejaVu")))
                << "fontconfig sees more than the package's fonts";
        WindowUnderTest::SetUp();
        start();
    }
};

TEST_F(PackageFonts, MenusAndStatusLineAreSans) {
    EXPECT_TRUE(isSans(form->MainMenu1));
    for (QAction* action : form->MainMenu1->actions()) {
        QMenu* menu = action->menu();
        ASSERT_NE(menu, nullptr);
        menu->popup(form->mapToGlobal(QPoint(0, 0)));
        EXPECT_TRUE(isSans(menu)) << action->text().toStdString();
        menu->hide();
    }
    EXPECT_TRUE(isSans(form->StatusBar1));
    EXPECT_TRUE(isSans(form->statusText()));
    EXPECT_TRUE(isSans(form->CheckBox2));
}

TEST_F(PackageFonts, AboutBoxIsSans) {
    bool seen = false;
    QTimer::singleShot(50, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen = true;
        EXPECT_TRUE(isSans(box));
        for (const QLabel* label : box->findChildren<QLabel*>()) {
            if (label->text().isEmpty()) continue;
            EXPECT_TRUE(isSans(label));
        }
        EXPECT_TRUE(isSans(box->button(QMessageBox::Ok)));
        box->button(QMessageBox::Ok)->click();
    });
    form->About1Click();
    EXPECT_TRUE(seen);
}

// The readout's labels ask for Arial and get its metric twin from the package's fonts.
TEST_F(PackageFonts, LabelsKeepTheArialMetricFace) {
    for (const UegoLabel* label : {form->Label2, form->Label3, form->Label7, form->Label8, form->Label9})
        EXPECT_EQ(QFontInfo(label->font()).family().toStdString(), "Liberation Sans");
}

}  // namespace
}  // namespace kelvaro
