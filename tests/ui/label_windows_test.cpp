// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// On a real X server the labels paint their own X windows. What the server then holds must be
// what Qt's own rendering of the window shows, through new readings, size changes, the greyed
// look, the warm-up notice, and after the window was covered and uncovered.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <vector>

#include "uego_label.h"
#include "window_fixture.h"

namespace kelvaro {
namespace {

class LabelWindows : public test::WindowUnderTest {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs Xvfb";
        WindowUnderTest::SetUp();
        start();
        tickByHand();  // settle() runs the event loop between the tests' ticks and their looks
        settle();
    }

    // Lets the server's exposures and Qt's posted repaints run, then waits for the server.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(10);
        }
    }
    // The client area as the X server holds it, against Qt's rendering of the same widgets.
    QImage shown() const {
        const QRect area(form->centralWidget()->mapTo(form.get(), QPoint(0, 0)), form->centralWidget()->size());
        return form->windowHandle()
            ->screen()
            ->grabWindow(form->winId())
            .toImage()
            .copy(area)
            .convertToFormat(QImage::Format_RGB32);
    }
    QImage painted() const { return form->centralWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    // All of the client area, or only the places of `only`: the rest of the window repaints
    // through Qt's backing store, later in the event loop.
    void expectShownAsPainted(const std::string& what, std::vector<QWidget*> only = {}) {
        if (only.empty()) settle();
        const QImage a = shown();
        const QImage b = painted();
        ASSERT_EQ(a.size(), b.size()) << what;
        std::vector<QRect> places;
        for (QWidget* w : only) places.push_back(w->geometry());
        if (places.empty()) places.push_back(a.rect());
        int differing = 0;
        for (const QRect& place : places)
            for (int y = place.top(); y <= place.bottom(); ++y)
                for (int x = place.left(); x <= place.right(); ++x) differing += a.pixel(x, y) != b.pixel(x, y);
        EXPECT_EQ(differing, 0) << what << " (Label2 " << form->Label2->text().toStdString() << ", Label7 "
                                << form->Label7->text().toStdString() << ")";
    }
};

TEST_F(LabelWindows, EveryLabelPaintsItsOwnWindow) {
    for (UegoLabel* label : {form->Label2, form->Label3, form->Label7, form->Label8, form->Label9}) {
        EXPECT_TRUE(label->paintsOwnWindow()) << label->text().toStdString();
        EXPECT_TRUE(label->internalWinId()) << label->text().toStdString();
    }
}

TEST_F(LabelWindows, ServerShowsWhatQtWouldPaint) {
    expectShownAsPainted("start");
    // One glyph changes, then the line grows and shrinks (the label resizes about its right
    // edge), with new supply voltages beside.
    const std::uint8_t ratios[] = {147, 148, 158, 99, 100, 101, 147};
    std::uint8_t supply = 190;
    for (const std::uint8_t ratio : ratios) {
        sendFrame(ratio, supply++);
        form->GetByteClick();
        expectShownAsPainted("reading");
    }
    form->Lambda1Click();
    sendFrame(150);
    form->GetByteClick();
    expectShownAsPainted("lambda");
    form->AirFuelRatio1Click();
    sendAndPoll({0x22});  // a short chunk: the controller warms up
    form->GetByteClick();
    ASSERT_TRUE(form->Label9->isVisible());
    expectShownAsPainted("warm-up");
    sendFrame(147);
    form->GetByteClick();
    ASSERT_FALSE(form->Label9->isVisible());
    expectShownAsPainted("warm-up over");
    while (form->Label2->isEnabled()) form->GetByteClick();
    expectShownAsPainted("greyed");
    form->Propane1Click();
    form->GetByteClick();
    expectShownAsPainted("greyed, new text");
}

// A new reading reaches the server within its tick, not from a repaint the event loop runs later:
// nothing is processed between the tick and the look at the server.
TEST_F(LabelWindows, NewReadingIsOnTheServerWithinItsTick) {
    sendFrame(147, 200);
    form->GetByteClick();
    expectShownAsPainted("before");
    for (const std::uint8_t ratio : {std::uint8_t{148}, std::uint8_t{158}, std::uint8_t{147}}) {
        sendFrame(ratio, static_cast<std::uint8_t>(ratio + 50));
        form->GetByteClick();
        expectShownAsPainted("at once", {form->Label2, form->Label7});
    }
}

// A new reading whose glyphs the readout has shown before at the same places is put together on
// the server from their cells: no pixels are painted or sent for it, and it looks as Qt paints it.
TEST_F(LabelWindows, ReadingOfGlyphsShownBeforeSendsNoPixels) {
    for (const bool greyed : {false, true}) {
        for (const std::uint8_t ratio : {std::uint8_t{147}, std::uint8_t{158}}) {
            sendFrame(ratio);
            form->GetByteClick();
            if (greyed) {
                while (form->Label2->isEnabled()) form->GetByteClick();
            }
        }
        settle();  // the greyed look is painted from a posted repaint
        const int sent = form->Label2->imagesSent();
        for (const std::uint8_t ratio : {std::uint8_t{148}, std::uint8_t{157}}) {
            sendFrame(ratio);
            form->GetByteClick();
            if (greyed) {
                while (form->Label2->isEnabled()) form->GetByteClick();
            }
            ASSERT_EQ(form->Label2->isEnabled(), !greyed);
            expectShownAsPainted(greyed ? "greyed, from cells" : "from cells");
        }
        EXPECT_EQ(form->Label2->imagesSent(), sent) << (greyed ? "greyed" : "enabled");
    }
}

// The server keeps the looks a label has shown; new colours must not bring an old look back.
TEST_F(LabelWindows, NewColoursAreNotTakenFromOldLooks) {
    sendFrame(147);
    form->GetByteClick();
    sendFrame(150);
    form->GetByteClick();
    expectShownAsPainted("before");
    QPalette blue = form->Label2->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    form->Label2->setPalette(blue);
    expectShownAsPainted("new colour");
    sendFrame(147);  // a text shown before in the old colour
    form->GetByteClick();
    expectShownAsPainted("old text, new colour");
}

TEST_F(LabelWindows, UncoveredLabelsArePaintedAgain) {
    sendFrame(158, 201);
    form->GetByteClick();
    expectShownAsPainted("before");
    // A window of another program over all of ours, then gone: the server keeps no pixels of
    // the labels' windows, only their exposure tells the labels to paint again.
    QWidget cover;
    cover.setWindowFlag(Qt::X11BypassWindowManagerHint);
    cover.setGeometry(form->frameGeometry().adjusted(-10, -10, 10, 10));
    cover.setAutoFillBackground(true);
    QPalette red = cover.palette();
    red.setColor(QPalette::Window, Qt::red);
    cover.setPalette(red);
    cover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
    settle();
    ASSERT_NE(shown(), painted()) << "the cover did not cover the window";
    cover.hide();
    expectShownAsPainted("uncovered");
}

}  // namespace
}  // namespace kelvaro
