// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// Drives the real window offscreen: menus, ticks, polls over a pseudo-terminal, geometry.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <vector>

#include "frame.h"
#include "uego_label.h"
#include "uego_unit2.h"
#include "window_fixture.h"

namespace kelvaro {
namespace {

// Two overloads let text() take a QLabel or a UegoLabel, so every check on a label's caption reads
// as a plain std::string.
std::string text(const QLabel* label) {
    return label->text().toStdString();
}
std::string text(const UegoLabel* label) {
    return label->text().toStdString();
}

// Unlike the fixtures that call start() in SetUp, this one leaves the window hidden, so each test
// chooses whether it is shown, activated and has Com1 open.
class Window : public test::WindowUnderTest {
protected:
    // The status line's text, read through the window's statusText() label.
    std::string status() const { return text(form->statusText()); }
    // Checked states in the order the actions are passed, so one vector comparison shows which
    // item of a group holds the mark.
    std::vector<bool> marks(std::initializer_list<QAction*> actions) const {
        std::vector<bool> out;
        for (QAction* a : actions) out.push_back(a->isChecked());
        return out;
    }
};

// Checked before start(): nothing is shown and no port is open yet, yet the driver already points
// at Com1.
TEST_F(Window, StartState) {
    EXPECT_EQ(form->windowTitle().toStdString(), "Kelvaro UEGO INTERFACE");
    EXPECT_EQ(form->windowIconText().toStdString(), "Kelvaro UEGO");
    EXPECT_EQ(marks({form->COM11, form->Com21, form->Com31, form->Com41}),
              (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(marks({form->Petrol2, form->Methanol1, form->Propane1}), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(marks({form->AirFuelRatio1, form->Lambda1}), (std::vector<bool>{true, false}));
    EXPECT_FALSE(form->About1->isChecked());
    // The readout starts as a single blank, not the "0.0" that the first tick draws.
    EXPECT_EQ(text(form->Label2), " ");
    EXPECT_EQ(text(form->Label3), "Air Fuel Ratio");
    EXPECT_EQ(text(form->Label8), "Supply Volts =");
    EXPECT_EQ(text(form->Label7), "");
    EXPECT_EQ(text(form->Label9), "PLEASE WAIT WARMUP ");
    // isVisibleTo asks about visibility relative to the form, which still means something while
    // the form itself is hidden.
    EXPECT_FALSE(form->Label9->isVisibleTo(form.get()));
    EXPECT_FALSE(form->CheckBox2->isChecked());
    EXPECT_EQ(form->CheckBox2->text().toStdString(), "Uego Online");
    EXPECT_EQ(status(), "");
    EXPECT_EQ(state.FuelType, 1);
    EXPECT_EQ(state.DisplayType, 1);
    EXPECT_FALSE(state.PortOpen);
    EXPECT_EQ(form->CommPortDriver1->ComPort(), pnCOM1);
}

// Items are indented by two spaces in one flat list, so the expected vector checks both the order
// of the menus and which menu each item belongs to.
TEST_F(Window, MenusHaveExactCaptionsAndNoShortcuts) {
    std::vector<std::string> captions;
    for (QAction* menu : form->MainMenu1->actions()) {
        captions.push_back(menu->text().toStdString());
        for (QAction* item : menu->menu()->actions()) {
            captions.push_back("  " + item->text().toStdString());
            EXPECT_TRUE(item->shortcut().isEmpty());
            EXPECT_FALSE(item->isSeparator());
        }
    }
    EXPECT_EQ(captions, (std::vector<std::string>{"Setup", "  Com1", "  Com2", "  Com3", "  Com4", "Fuel Type",
                                                  "  Petrol", "  Alcohol", "  Propane (LPG)", "Display Type",
                                                  "  Air Fuel Ratio", "  Lambda", "Help", "  About"}));
}

// The first activation opens Com1 without a beep; the rest checks that a later activation does not
// open it again.
TEST_F(Window, FirstActivationOpensCom1Once) {
    start();
    EXPECT_EQ(status(), "Com1 Port Open");
    EXPECT_TRUE(state.PortOpen);
    EXPECT_EQ(form->beepCount(), 0);
    // Losing and regaining the focus must not try again.
    form->Com21->trigger();
    ASSERT_EQ(status(), "Error: could not open Com2");
    // Events are sent straight to the form, so the window's activation handling runs at once
    // instead of waiting on a window manager.
    QEvent deactivate(QEvent::WindowDeactivate), activate(QEvent::WindowActivate);
    QApplication::sendEvent(form.get(), &deactivate);
    QApplication::sendEvent(form.get(), &activate);
    EXPECT_EQ(status(), "Error: could not open Com2");
    EXPECT_FALSE(state.PortOpen);
}

// Every device in this map is missing, so the open that the first activation makes has to fail.
TEST_F(Window, FailedFirstOpenBeepsAndTicksChangeNothing) {
    form.reset();
    PortMap map = {"/nonexistent/ttyS0", "/nonexistent/ttyS1", "/nonexistent/a", "/nonexistent/b"};
    form = std::make_unique<TForm1>(state, map);
    // The window counts as in the background, yet the first open still runs once the form is
    // shown; QTRY_VERIFY waits until it has.
    form->setActiveStateOverride(false);
    form->showCentred();
    QTRY_VERIFY(form->activationHandled());
    EXPECT_EQ(status(), "Error: could not open Com1");
    EXPECT_EQ(form->beepCount(), 1);
    // With the port closed the ticks change nothing: the blank, the task bar text and the
    // unchecked online mark all stay.
    for (int i = 0; i < 3; ++i) form->GetByteClick();
    EXPECT_EQ(text(form->Label2), " ");
    EXPECT_EQ(form->windowIconText().toStdString(), "Kelvaro UEGO");
    EXPECT_FALSE(form->CheckBox2->isChecked());
    EXPECT_FALSE(form->Label9->isVisibleTo(form.get()));
    // The failed open greys the readout, but a blank drawn grey looks as a blank drawn black.
    const QImage shown = form->Label2->grab().toImage();
    form->Label2->setEnabled(true);
    EXPECT_EQ(form->Label2->grab().toImage(), shown) << "the start look changed";
}

// The controller was streaming, then an open fails: the ticks stop with the port, so the failed
// open itself takes the live look away, in front and in the background alike.
TEST_F(Window, FailedOpenAfterStreamingShowsTheOfflineLookAtOnce) {
    // Both passes rebuild the form with fresh state, so the second pass does not inherit an open
    // port or a title reading from the first.
    for (const bool active : {false, true}) {
        SCOPED_TRACE(active ? "active" : "in the background");
        form.reset();
        // The window writes into state (state.PortOpen follows its opens), so the state must be
        // reset along with the form.
        state = ReadoutState();
        PortMap map = {pty.slavePath(), "/nonexistent/ttyS1", other.slavePath(), "/nonexistent/ttyACM0"};
        form = std::make_unique<TForm1>(state, map);
        form->CommPortDriver1->setLockDirectory(lockDir.path());
        form->setDecimalSeparator(".");
        start();
        sendFrame(147);
        // The short chunk makes the next tick show the fixed warm-up text "00.0" instead of the
        // number.
        sendAndPoll({0x22, 1, 2});  // a short chunk: the warm-up notice shows
        // A background tick is what puts " AFR = 14.7" into the task bar text, so that the failed
        // open below has a reading to remove.
        form->setActiveStateOverride(false);
        form->GetByteClick();
        ASSERT_EQ(form->windowIconText().toStdString(), " AFR = 14.7");
        form->setActiveStateOverride(active);
        ASSERT_TRUE(form->CheckBox2->isChecked());
        ASSERT_TRUE(form->Label2->isEnabled());
        ASSERT_TRUE(form->Label9->isVisibleTo(form.get()));
        // Only the failed open should add a beep; the earlier steps may already have beeped.
        const int beeps = form->beepCount();

        form->Com21->trigger();

        EXPECT_EQ(status(), "Error: could not open Com2");
        EXPECT_EQ(form->beepCount(), beeps + 1);
        EXPECT_FALSE(state.PortOpen);
        EXPECT_FALSE(form->CheckBox2->isChecked());
        EXPECT_FALSE(form->Label2->isEnabled());
        // The warm-up text from the last tick stays, but greyed.
        EXPECT_EQ(text(form->Label2), "00.0") << "the last text stays, greyed";
        EXPECT_FALSE(form->Label9->isVisibleTo(form.get()));
        EXPECT_EQ(form->windowIconText().toStdString(), "Kelvaro UEGO");
        EXPECT_FALSE(state.TitleShowsReading);
        EXPECT_EQ(form->windowTitle().toStdString(), "Kelvaro UEGO INTERFACE");
        // With the port closed no tick runs the readout, so the task bar text stays plain.
        for (int i = 0; i < 3; ++i) form->GetByteClick();
        EXPECT_EQ(form->windowIconText().toStdString(), "Kelvaro UEGO") << "no tick brings the reading back";
        EXPECT_FALSE(form->CheckBox2->isChecked());
    }
}

// Com2 and Com4 are missing devices and Com3 is the second pseudo-terminal; each failure beeps
// once and each success does not.
TEST_F(Window, PortMenuTexts) {
    start();
    struct Case {
        QAction* item;
        const char* status;
        std::vector<bool> marks;
        bool open;
    };
    const Case cases[] = {
        {form->Com21, "Error: could not open Com2", {false, true, false, false}, false},
        {form->Com31, "Com3 Port Open", {false, false, true, false}, true},
        {form->Com41, "Error: could not open Com4", {false, false, false, true}, false},
        {form->COM11, "Com1 Port Open", {true, false, false, false}, true},
        {form->COM11, "Com1 Port Open", {true, false, false, false}, true},  // same item again
    };
    // Running count of expected beeps, raised only for the failing cases.
    int beeps = form->beepCount();
    for (const Case& c : cases) {
        c.item->trigger();
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(marks({form->COM11, form->Com21, form->Com31, form->Com41}), c.marks) << c.status;
        EXPECT_EQ(state.PortOpen, c.open);
        if (!c.open) ++beeps;
        EXPECT_EQ(form->beepCount(), beeps);
    }
}

// One frame of ratio 147 feeds every tick here; only the fuel and display choices change the shown
// number.
TEST_F(Window, FuelAndDisplayMenus) {
    start();
    sendFrame(147);
    form->Lambda1->trigger();
    EXPECT_EQ(text(form->Label3), "   Lambda");
    // The caption is padded with spaces, so the label keeps x = 72 for both captions.
    EXPECT_EQ(form->Label3->x(), 72);
    EXPECT_EQ(marks({form->AirFuelRatio1, form->Lambda1}), (std::vector<bool>{false, true}));
    form->GetByteClick();
    EXPECT_EQ(text(form->Label2), "1.00");
    // The lambda reading of 1.00 does not depend on the fuel type.
    form->Propane1->trigger();  // moves the marks, not the lambda value
    EXPECT_EQ(marks({form->Petrol2, form->Methanol1, form->Propane1}), (std::vector<bool>{false, false, true}));
    form->GetByteClick();
    EXPECT_EQ(text(form->Label2), "1.00");
    form->AirFuelRatio1->trigger();
    EXPECT_EQ(text(form->Label3), "Air Fuel Ratio");
    EXPECT_EQ(form->Label3->x(), 72);
    EXPECT_EQ(text(form->Label2), "1.00") << "the number changes only at the next tick";
    form->GetByteClick();
    // Propane with air fuel ratio gives 15.5 from the same frame, as the fuel 3 case of the tick
    // tests.
    EXPECT_EQ(text(form->Label2), "15.5");
    form->Methanol1->trigger();
    // The second trigger leaves Alcohol marked instead of unchecking it.
    form->Methanol1->trigger();  // choosing the selected item again keeps its mark
    EXPECT_EQ(marks({form->Petrol2, form->Methanol1, form->Propane1}), (std::vector<bool>{false, true, false}));
    form->GetByteClick();
    EXPECT_EQ(text(form->Label2), "6.4");
}

// The readout label resizes to its text and keeps its right edge at 233, so it grows to the left.
TEST_F(Window, ReadoutKeepsRightEdgeAt233) {
    start();
    EXPECT_EQ(form->Label2->geometry().right() + 1, 233) << "blank";
    form->GetByteClick();
    EXPECT_EQ(text(form->Label2), "0.0");
    // "0.0" after the first tick, with no frame received yet.
    EXPECT_EQ(form->Label2->x() + form->Label2->width(), 233) << "three characters";
    sendFrame(147);
    form->GetByteClick();
    EXPECT_EQ(text(form->Label2), "14.7");
    EXPECT_EQ(form->Label2->x() + form->Label2->width(), 233) << "four characters";
    // A four-character reading starts further left than a three-character one would.
    EXPECT_LT(form->Label2->x(), 233 - QFontMetrics(form->Label2->font()).horizontalAdvance("0.0"));
    EXPECT_GT(form->Label2->x(), form->Bevel1->x()) << "stays inside the frame";
}

// Geometry is checked before the window is shown and again after start(), so showing it must not
// change the sizes.
TEST_F(Window, LayoutAndFonts) {
    EXPECT_EQ(form->centralWidget()->width(), 295);
    // The central area and the status bar together are 267 pixels tall.
    EXPECT_EQ(form->centralWidget()->height() + form->StatusBar1->height(), 267);
    EXPECT_EQ(form->Bevel1->geometry(), QRect(23, 40, 242, 137));
    EXPECT_EQ(form->Label8->pos(), QPoint(88, 185));
    EXPECT_EQ(form->Label7->pos(), QPoint(169, 185));
    EXPECT_EQ(form->Label9->pos(), QPoint(54, 15));
    EXPECT_EQ(form->Label3->pos(), QPoint(72, 148));
    EXPECT_EQ(form->Label2->y(), 43);
    EXPECT_EQ(form->CheckBox2->geometry(), QRect(99, 216, 97, 17));
    EXPECT_EQ(form->Label2->font().pixelSize(), 96);
    EXPECT_EQ(form->Label3->font().pixelSize(), 21);
    EXPECT_TRUE(form->Label3->font().bold());
    EXPECT_EQ(form->Label9->font().pixelSize(), 16);
    EXPECT_EQ(form->Label9->palette().color(QPalette::WindowText), QColor(0, 128, 0));
    EXPECT_EQ(form->Label8->font().pixelSize(), 11);
    // A face with Arial's widths: the caption and a blank measure as on the original window.
    EXPECT_EQ(form->Label8->width(), 70);
    // A blank of the 96-pixel readout font measures 27 pixels.
    EXPECT_EQ(QFontMetrics(form->Label2->font()).horizontalAdvance(' '), 27);
    // Label7 is empty, yet its width is one blank of its font.
    EXPECT_EQ(form->Label7->width(), QFontMetrics(form->Label7->font()).horizontalAdvance(' '));
    // The online check box takes no tab focus.
    EXPECT_EQ(form->CheckBox2->focusPolicy() & Qt::TabFocus, 0);
    EXPECT_FALSE(form->StatusBar1->isSizeGripEnabled());
    start();
    // Never smaller; larger only when the window manager maximises it (the frame has no resize
    // handles, see the desktop tests).
    EXPECT_EQ(form->size(), form->minimumSize());
    // Exactly 295 wide and the menu bar plus 267 tall.
    EXPECT_EQ(form->size(), QSize(295, form->MainMenu1->height() + 267));
    EXPECT_EQ(form->StatusBar1->width(), form->width());
    EXPECT_EQ(form->StatusBar1->geometry().bottom(), form->height() - 1);
}

TEST_F(Window, MaximisedKeepsElementsInPlaceAndTheStatusLineAlongTheBottom) {
    start();
    // The first tick widens the readout from its blank to the reading; every later one shows the
    // same, so the window's own ticks during the resizes change no place.
    form->GetByteClick();
    ASSERT_EQ(text(form->Label2), "0.0");
    const QSize normal = form->size();
    // Each element's rectangle in form coordinates, so a move of any parent layer would also show.
    auto places = [&] {
        std::vector<QRect> rects;
        for (QWidget* w : std::initializer_list<QWidget*>{form->Bevel1, form->Label2, form->Label3, form->Label7,
                                                          form->Label8, form->Label9, form->CheckBox2})
            rects.push_back(QRect(w->mapTo(form.get(), QPoint(0, 0)), w->size()));
        return rects;
    };
    const std::vector<QRect> before = places();
    struct Case {
        QSize size;
        const char* what;
    };
    for (const Case& c : {Case{QSize(1024, 740), "maximised"}, Case{normal, "restored"}}) {
        form->resize(c.size);
        // Lets the resize and its relayout run before measuring.
        QCoreApplication::processEvents();
        EXPECT_EQ(form->size(), c.size) << c.what;
        EXPECT_EQ(places(), before) << c.what << ": the elements keep their places from the top left";
        EXPECT_EQ(form->StatusBar1->geometry(),
                  QRect(0, c.size.height() - form->StatusBar1->height(), c.size.width(), form->StatusBar1->height()))
            << c.what << ": the status line runs along the bottom edge over the full width";
        EXPECT_EQ(form->centralWidget()->y(), form->MainMenu1->height()) << c.what;
    }
    // After the restore the central area is back at 295 wide and 267 minus the status bar tall.
    EXPECT_EQ(form->centralWidget()->size(), QSize(295, 267 - form->StatusBar1->height()));
}

TEST_F(Window, DecodedChunkReachesElementsAndGoesOfflineAfterSilence) {
    start();
    // The poll alone sets the supply voltage and the online mark; the readout number waits for the
    // tick.
    sendFrame(147, 200);
    EXPECT_EQ(text(form->Label7), "12.5");
    EXPECT_TRUE(form->CheckBox2->isChecked());
    form->GetByteClick();
    EXPECT_EQ(text(form->Label2), "14.7");
    EXPECT_TRUE(form->Label2->isEnabled());
    // No new chunk since the last tick, so this tick takes the window offline: the readout greys
    // but keeps 14.7.
    form->GetByteClick();
    EXPECT_FALSE(form->CheckBox2->isChecked());
    EXPECT_FALSE(form->Label2->isEnabled());
    EXPECT_EQ(text(form->Label2), "14.7");
    sendAndPoll({0x22, 1, 2});  // short chunk: warm-up
    EXPECT_TRUE(form->Label9->isVisibleTo(form.get()));
    // A short chunk sets the supply text to "n/a " at once.
    EXPECT_EQ(text(form->Label7), "n/a ");
    form->GetByteClick();
    EXPECT_EQ(text(form->Label2), "00.0");
}

TEST_F(Window, TaskBarTextInBackground) {
    start();
    sendFrame(147);
    // Task bar text is windowIconText; the window title stays fixed while the reading shows.
    form->setActiveStateOverride(false);
    form->GetByteClick();
    EXPECT_EQ(form->windowIconText().toStdString(), " AFR = 14.7");
    EXPECT_EQ(form->windowTitle().toStdString(), "Kelvaro UEGO INTERFACE");
    form->setActiveStateOverride(true);
    form->GetByteClick();
    EXPECT_EQ(form->windowIconText().toStdString(), "Kelvaro UEGO");
}

// About1Click runs a modal box and returns only once it closes; the single shot runs inside the
// box's event loop.
TEST_F(Window, AboutBoxKeepsReadoutRunning) {
    start();
    sendFrame(147);
    form->GetByteClick();
    bool seen = false;
    QTimer::singleShot(50, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen = true;
        EXPECT_EQ(box->windowTitle().toStdString(), "About Kelvaro Uego");
        EXPECT_TRUE(box->text().startsWith("Uego Interface Ver 1.5    "));
        EXPECT_TRUE(box->text().contains("\u00A9 2026 Kelvaro"));
        EXPECT_TRUE(box->text().contains("GNU GPL"));
        EXPECT_FALSE(box->text().contains("rights reserved"));
        EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
        EXPECT_EQ(box->buttons().size(), 1);
        EXPECT_EQ(box->parentWidget(), form.get());
        // Data keeps arriving and the timers keep running behind the box.
        const Frame f = makeFrame(200, 100);
        pty.write({f[0], f[1], f[2], f[3], f[0], f[1], f[2], f[3]});
        // 700 ms gives the poll and tick timers time to run behind the box; with the box as
        // context the click is dropped if the box is gone first.
        QTimer::singleShot(700, box, [box] { box->button(QMessageBox::Ok)->click(); });
    });
    form->About1Click();
    EXPECT_TRUE(seen);
    // Supply 100 and ratio 200 show as 6.3 and 20.0, so the frame was read and drawn while the box
    // was open.
    EXPECT_EQ(text(form->Label7), "6.3");
    EXPECT_EQ(text(form->Label2), "20.0");
    EXPECT_EQ(status(), "Com1 Port Open");
}

// Counts the pixels of about one colour (the backing store may round by a step) in a widget's
// own rendering.
int pixelsOf(QWidget* widget, const QColor& colour) {
    // Converting to RGB32 gives every grab the same pixel layout before the channels are compared.
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Each channel may differ by up to 2; the boolean adds 0 or 1 to the count.
            count += std::abs(qRed(p) - colour.red()) <= 2 && std::abs(qGreen(p) - colour.green()) <= 2 &&
                     std::abs(qBlue(p) - colour.blue()) <= 2;
        }
    return count;
}

TEST_F(Window, OfflineReadoutIsDrawnEngraved) {
    start();
    sendFrame(147);
    form->GetByteClick();
    // Active-group colours are the reference for both the enabled and the greyed pass.
    const QPalette& pal = form->Label2->palette();
    const QColor text = pal.color(QPalette::Active, QPalette::WindowText);
    const QColor shadow = pal.color(QPalette::Active, QPalette::Dark);
    const QColor highlight = pal.color(QPalette::Active, QPalette::Light);
    ASSERT_TRUE(form->Label2->isEnabled());
    EXPECT_GT(pixelsOf(form->Label2, text), 1000);
    EXPECT_LT(pixelsOf(form->Label2, shadow), 50) << "only anti-aliased edges";

    // No chunk since the last tick, so this tick takes the readout offline.
    form->GetByteClick();  // the count runs out: offline
    ASSERT_FALSE(form->Label2->isEnabled());
    EXPECT_LT(pixelsOf(form->Label2, text), 50) << "the font colour is not used when disabled";
    EXPECT_GT(pixelsOf(form->Label2, shadow), 1000);
    EXPECT_GT(pixelsOf(form->Label2, highlight), 20) << "no highlight copy below and right";
}

// The readout repaints only the glyphs a new reading changes; what the window then shows must be
// what a full paint of it shows, online and greyed.
TEST_F(Window, ReadoutRepaintsShowWhatAFullPaintShows) {
    // Compares the screen, which holds the partial repaints, with a full render of the form over
    // the bevel's area.
    start();
    // With Timer1 stopped no window tick can change the readout between the tick here and the two
    // grabs.
    tickByHand();  // the looks are taken after the event loop ran
    QScreen* screen = form->windowHandle()->screen();
    const QRect readout(form->Bevel1->mapTo(form.get(), QPoint(0, 0)), form->Bevel1->size());
    auto shown = [&] { return screen->grabWindow(form->winId()).toImage().copy(readout); };
    auto painted = [&] { return form->grab().toImage().copy(readout); };
    // 14.7, 14.8, 15.8 (one glyph each), 9.9 (narrower), 10.0, 10.1, then lambda.
    const std::uint8_t ratios[] = {147, 148, 158, 99, 100, 101};
    for (const std::uint8_t ratio : ratios) {
        sendFrame(ratio);
        form->GetByteClick();
        // Runs the pending repaints so the screen grab holds them.
        QCoreApplication::processEvents();
        EXPECT_EQ(shown(), painted()) << text(form->Label2);
    }
    form->Lambda1Click();
    for (const std::uint8_t ratio : {std::uint8_t{147}, std::uint8_t{150}}) {
        sendFrame(ratio);
        form->GetByteClick();
        QCoreApplication::processEvents();
        EXPECT_EQ(shown(), painted()) << text(form->Label2);
    }
    while (form->Label2->isEnabled()) form->GetByteClick();  // offline: greyed
    QCoreApplication::processEvents();
    EXPECT_EQ(shown(), painted()) << "greyed " << text(form->Label2);
    form->AirFuelRatio1Click();  // a new text while greyed: 1.02 becomes 15.0
    form->GetByteClick();
    QCoreApplication::processEvents();
    EXPECT_EQ(shown(), painted()) << "greyed " << text(form->Label2);
    form->Propane1Click();
    form->GetByteClick();
    QCoreApplication::processEvents();
    EXPECT_EQ(shown(), painted()) << "greyed " << text(form->Label2);
}

// Each label gives assistive technology its text as the name and a fixed description; Label8 has
// no description.
TEST_F(Window, LabelsNameTheirTextToAssistiveTechnology) {
    start();
    sendFrame(147, 200);
    form->GetByteClick();
    struct Case {
        QWidget* label;
        const char* name;
        const char* description;
    };
    const Case cases[] = {{form->Label2, "14.7", "Mixture reading"},
                          {form->Label3, "Air Fuel Ratio", "Kind of reading"},
                          {form->Label7, "12.5", "Supply voltage"},
                          {form->Label8, "Supply Volts =", ""}};
    for (const Case& c : cases) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(c.label);
        ASSERT_NE(iface, nullptr) << c.name;
        EXPECT_EQ(iface->role(), QAccessible::StaticText) << c.name;
        EXPECT_EQ(iface->text(QAccessible::Name).toStdString(), c.name);
        EXPECT_EQ(iface->text(QAccessible::Description).toStdString(), c.description);
    }
}

// Children are listed in creation order, which for siblings is also paint order, so a later
// element is drawn over an earlier one.
TEST_F(Window, LaterElementsCoverEarlierOnes) {
    const QObjectList order = form->centralWidget()->children();
    auto at = [&](QObject* o) { return order.indexOf(o); };
    EXPECT_LT(at(form->Bevel1), at(form->Label2));
    EXPECT_LT(at(form->Label2), at(form->Label3));
    EXPECT_LT(at(form->Label3), at(form->CheckBox2));
    // Label3 overlaps the bottom rows of Label2's cell.
    EXPECT_TRUE(form->Label3->geometry().intersects(form->Label2->geometry()));
}

TEST_F(Window, LocaleChangeReadsTheSeparatorAgain) {
    start();
    sendFrame(147);
    // Sets the separator by hand, away from the C locale that the test main sets.
    form->setDecimalSeparator(",");
    form->GetByteClick();
    EXPECT_EQ(text(form->Label2), "14,7");
    QEvent change(QEvent::LocaleChange);
    // On a locale change the window reads the separator from the locale again, which is the point
    // under C.UTF-8.
    QApplication::sendEvent(form.get(), &change);
    EXPECT_EQ(form->decimalSeparator(), ".") << "the user's locale here is C.UTF-8";
    form->GetByteClick();
    EXPECT_EQ(text(form->Label2), "14.7");
}

// A second driver using the same lock directory can open the same pseudo-terminal only after the
// destroyed window has released it.
TEST_F(Window, ClosingClosesThePort) {
    start();
    ASSERT_TRUE(form->CommPortDriver1->connected());
    form.reset();
    // The device is free again: another component can take it.
    TCommPortDriver again(PortMap{pty.slavePath(), "", "", ""});
    again.setLockDirectory(lockDir.path());
    again.setComPort(pnCOM1);
    EXPECT_TRUE(again.OpenPort()) << again.lastError();
}

}  // namespace
}  // namespace kelvaro
