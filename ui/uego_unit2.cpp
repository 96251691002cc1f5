// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "uego_unit2.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFontInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>
#include <QWindow>

#include "decimal_separator.h"
#include "desktop.h"
#include "form_create.h"
#include "frame_decoder.h"
#include "port_menu.h"
#include "port_settings.h"
#include "refresh_tick.h"
#include "selection.h"
#include "uego_label.h"
#include "window_icon.h"

namespace kelvaro {

ReadoutState Readout;

namespace {

constexpr int kClientWidth = 295;
constexpr int kClientHeight = 267;
constexpr int kStatusHeight = 19;

const char* const kWindowCaption = "Kelvaro UEGO INTERFACE";
const char* const kAboutCaption = "About Kelvaro Uego";
const char* const kAboutText =
    "Uego Interface Ver 1.5    \u00A9 2026 Kelvaro, free software under the GNU GPL, version 3 or "
    "later  https://kelvaro.example/uego";

QFont arial(int pixelHeight, bool bold = false) {
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

// fontconfig's sans-serif takes any face it has when none of those it prefers is installed, a
// monospace one too: Liberation Mono where the package's fonts are all there is. The menus and the
// About box are windows of their own and take the application's font, so it is mended there.
void keepApplicationFontSans() {
    QFont font = QApplication::font();
    if (!QFontInfo(font).fixedPitch()) return;
    font.setFamily(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    QApplication::setFont(font);
}

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

TForm1::TForm1(ReadoutState& state, PortSource devices, QWidget* parent)
    : QMainWindow(parent),
      m_state(state),
      m_desktop(Desktop::forWindow(this)),
      m_decimalSeparator(userDecimalSeparator()) {
    keepApplicationFontSans();
    setWindowTitle(QString::fromLatin1(kWindowCaption));
    setWindowIcon(kelvaroIcon());
    CommPortDriver1 = new TCommPortDriver(std::move(devices), this);
    createElements();
    createMenus();

    CommPortDriver1->setComPort(pnCOM1);
    CommPortDriver1->setComPortInBufSize(kComPortInBufSize);
    CommPortDriver1->setComPortPollingDelay(kComPortPollingDelayMs);
    CommPortDriver1->OnReceiveData = [this](TCommPortDriver* sender, const std::uint8_t* data, std::int32_t size) {
        CommPortDriverReceiveData(sender, data, size);
    };

    Timer1 = new QTimer(this);
    Timer1->setInterval(kRefreshTickIntervalMs);
    // Precise: Qt puts coarse timers on a grid of round fractions of a second, which pinned every
    // tick to the poll's 100 ms grid in one fixed phase and made a new reading wait 12-25 ms longer
    // than ticks at a random phase to the poll; the shared wake-ups saved two a second.
    Timer1->setTimerType(Qt::PreciseTimer);
    connect(Timer1, &QTimer::timeout, this, [this] { GetByteClick(); });
    Timer1->start();

    FormCreate();
}

TForm1::~TForm1() {
    Timer1->stop();
    CommPortDriver1->ClosePort();
}

void TForm1::createElements() {
    auto* client = new QWidget(this);
    // Grows with a maximised window; the elements keep their places from the top left.
    client->setMinimumSize(kClientWidth, kClientHeight - kStatusHeight);
    client->setFont(arial(11));
    client->setAutoFillBackground(true);
    setCentralWidget(client);

    // Created in paint order: later elements cover earlier ones where they overlap.
    Bevel1 = new SunkenBox(client);
    Bevel1->setGeometry(23, 40, 242, 137);

    Label2 = new UegoLabel(QStringLiteral(" "), arial(96), UegoLabel::Anchor::Right, client);
    Label2->move(233 - Label2->width(), 43);
    Label2->setAccessibleDescription(QStringLiteral("Mixture reading"));

    Label3 = new UegoLabel(QString::fromLatin1(kAirFuelRatioCaption.data(), kAirFuelRatioCaption.size()),
                           arial(21, true), UegoLabel::Anchor::Left, client);
    Label3->move(72, 148);
    Label3->setAccessibleDescription(QStringLiteral("Kind of reading"));

    Label7 = new UegoLabel(QString(), arial(11), UegoLabel::Anchor::Left, client);
    Label7->move(169, 185);
    Label7->setAccessibleDescription(QStringLiteral("Supply voltage"));

    Label8 = new UegoLabel(QStringLiteral("Supply Volts ="), arial(11), UegoLabel::Anchor::Left, client);
    Label8->move(88, 185);

    Label9 = new UegoLabel(QStringLiteral("PLEASE WAIT WARMUP "), arial(16, true), UegoLabel::Anchor::Left, client);
    Label9->move(54, 15);
    QPalette green = Label9->palette();
    green.setColor(QPalette::WindowText, QColor(0, 128, 0));
    Label9->setPalette(green);
    Label9->setAccessibleDescription(QStringLiteral("Warm-up notice"));
    Label9->hide();

    CheckBox2 = new QCheckBox(QStringLiteral("Uego Online"), client);
    CheckBox2->setGeometry(99, 216, 97, 17);
    CheckBox2->setFocusPolicy(Qt::ClickFocus);  // no tab stop, as on the original window
    CheckBox2->setAccessibleDescription(QStringLiteral("Controller online"));

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->setFixedHeight(kStatusHeight);
    StatusBar1->setFont(arial(11));
    m_statusText = new QLabel(StatusBar1);
    m_statusText->setTextFormat(Qt::PlainText);
    m_statusText->setAccessibleDescription(QStringLiteral("Port status"));
    StatusBar1->addWidget(m_statusText, 1);
    setStatusBar(StatusBar1);
}

void TForm1::createMenus() {
    MainMenu1 = menuBar();
    auto item = [this](QMenu* menu, const char* caption, void (TForm1::*handler)(), bool checkable) {
        QAction* action = menu->addAction(QString::fromLatin1(caption));
        action->setCheckable(checkable);
        action->setShortcutContext(Qt::WidgetShortcut);
        // Qt toggles a checkable action before it fires; the handler then sets the whole group.
        connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
        return action;
    };

    Setup1 = MainMenu1->addMenu(QStringLiteral("Setup"));
    COM11 = item(Setup1, "Com1", &TForm1::COM11Click, true);
    Com21 = item(Setup1, "Com2", &TForm1::Com21Click, true);
    Com31 = item(Setup1, "Com3", &TForm1::Com31Click, true);
    Com41 = item(Setup1, "Com4", &TForm1::Com41Click, true);

    Petrol1 = MainMenu1->addMenu(QStringLiteral("Fuel Type"));
    Petrol2 = item(Petrol1, "Petrol", &TForm1::Petrol2Click, true);
    Methanol1 = item(Petrol1, "Alcohol", &TForm1::Methanol1Click, true);
    Propane1 = item(Petrol1, "Propane (LPG)", &TForm1::Propane1Click, true);

    DisplayType1 = MainMenu1->addMenu(QStringLiteral("Display Type"));
    AirFuelRatio1 = item(DisplayType1, "Air Fuel Ratio", &TForm1::AirFuelRatio1Click, true);
    Lambda1 = item(DisplayType1, "Lambda", &TForm1::Lambda1Click, true);

    Help1 = MainMenu1->addMenu(QStringLiteral("Help"));
    About1 = item(Help1, "About", &TForm1::About1Click, false);
}

void TForm1::FormCreate() {
    kelvaro::FormCreate(m_state, *this, *CommPortDriver1);
}

void TForm1::OpenCommsClick() {
    kelvaro::OpenCommsClick(m_state, *this, *CommPortDriver1);
}

void TForm1::GetByteClick() {
    // The task-bar text first, then the readout's repaint, whose flush carries both to the X
    // server: one write and one wake-up of the server a tick instead of two.
    struct Batch {
        UegoLabel* readout;
        Desktop* desktop;
        Batch(UegoLabel* r, Desktop* d) : readout(r), desktop(d) {
            readout->holdRepaints();
            desktop->holdFlush();
        }
        ~Batch() {
            readout->releaseRepaints();
            desktop->releaseFlush();
        }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
    } batch(Label2, m_desktop.get());
    kelvaro::GetByteClick(m_state, *this, m_decimalSeparator);
}

void TForm1::CommPortDriverReceiveData(TCommPortDriver*, const std::uint8_t* DataPtr, std::int32_t DataSize) {
    if (DataSize <= 0) return;
    decodeChunk(m_state, {DataPtr, static_cast<std::size_t>(DataSize)}, *this, *CommPortDriver1, m_decimalSeparator);
}

void TForm1::COM11Click() {
    kelvaro::COM11Click(m_state, *this, *CommPortDriver1);
}
void TForm1::Com21Click() {
    kelvaro::Com21Click(m_state, *this, *CommPortDriver1);
}
void TForm1::Com31Click() {
    kelvaro::Com31Click(m_state, *this, *CommPortDriver1);
}
void TForm1::Com41Click() {
    kelvaro::Com41Click(m_state, *this, *CommPortDriver1);
}
void TForm1::Petrol2Click() {
    kelvaro::Petrol2Click(m_state, *this);
}
void TForm1::Methanol1Click() {
    kelvaro::Methanol1Click(m_state, *this);
}
void TForm1::Propane1Click() {
    kelvaro::Propane1Click(m_state, *this);
}
void TForm1::AirFuelRatio1Click() {
    kelvaro::AirFuelRatio1Click(m_state, *this);
}
void TForm1::Lambda1Click() {
    kelvaro::Lambda1Click(m_state, *this);
}

void TForm1::About1Click() {
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kAboutCaption), QString::fromUtf8(kAboutText),
                    QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("AboutBox"));
    box.exec();  // its loop keeps dispatching the ticks and polls
}

void TForm1::showCentred() {
    adjustSize();
    const QSize size(kClientWidth, MainMenu1->sizeHint().height() + kClientHeight);
    // Not a fixed size: the window manager may maximise it. The frame's hints take the resize
    // handles away instead, and the window never shrinks below its size.
    setMinimumSize(size);
    resize(size);
    m_desktop->prepareWindow(size);
    show();
    // Qt's show() does not activate the window by itself when no window manager hands out the
    // focus; ask for it, as the original platform's show did. A Wayland compositor activates new
    // windows itself and refuses the request with a warning.
    if (QGuiApplication::platformName() != QLatin1String("wayland")) activateWindow();
    raise();
    if (QWindow* handle = windowHandle()) handle->installEventFilter(this);
}

bool TForm1::event(QEvent* e) {
    switch (e->type()) {
        case QEvent::WindowActivate: activateOnce(); break;
        case QEvent::StatusTip: return true;  // the status line belongs to the port control alone
        default: break;
    }
    return QMainWindow::event(e);
}

bool TForm1::eventFilter(QObject* watched, QEvent* e) {
    // Some window managers show a window without ever activating it (focus-stealing
    // prevention); its first exposure then counts as the activation, so the port is tried.
    if (e->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed()) {
        windowHandle()->removeEventFilter(this);
        QTimer::singleShot(0, this, [this] { activateOnce(); });
    }
    return QMainWindow::eventFilter(watched, e);
}

void TForm1::activateOnce() {
    if (m_activated) return;
    m_activated = true;
    OpenCommsClick();
}

void TForm1::changeEvent(QEvent* e) {
    if (e->type() == QEvent::LocaleChange) m_decimalSeparator = userDecimalSeparator();
    QMainWindow::changeEvent(e);
}

QAction* TForm1::menuAction(Element element) const {
    switch (element) {
        case Element::COM11: return COM11;
        case Element::Com21: return Com21;
        case Element::Com31: return Com31;
        case Element::Com41: return Com41;
        case Element::Petrol2: return Petrol2;
        case Element::Methanol1: return Methanol1;
        case Element::Propane1: return Propane1;
        case Element::AirFuelRatio1: return AirFuelRatio1;
        case Element::Lambda1: return Lambda1;
        default: return nullptr;
    }
}

void TForm1::setCaption(Element element, std::string_view text) {
    const QString caption = fromUtf8(text);
    switch (element) {
        case Element::Label2: Label2->setCaption(caption); break;
        case Element::Label3: Label3->setCaption(caption); break;
        case Element::Label7: Label7->setCaption(caption); break;
        case Element::StatusBar1:
            if (m_statusText->text() != caption) m_statusText->setText(caption);
            break;
        default: break;
    }
}

void TForm1::setEnabled(Element element, bool enabled) {
    if (element == Element::Label2 && Label2->isEnabled() != enabled) Label2->setEnabled(enabled);
}

void TForm1::setVisible(Element element, bool visible) {
    // Its own hidden flag, not a walk to the central widget through the main window at every poll.
    if (element == Element::Label9 && Label9->isHidden() == visible) Label9->setVisible(visible);
}

void TForm1::setChecked(Element element, bool checked) {
    if (element == Element::CheckBox2) {
        if (CheckBox2->isChecked() != checked) CheckBox2->setChecked(checked);
        return;
    }
    if (QAction* action = menuAction(element); action && action->isChecked() != checked) action->setChecked(checked);
}

void TForm1::setApplicationTitle(std::string_view title) {
    m_desktop->setApplicationTitle(fromUtf8(title));
}

const QString& TForm1::applicationTitle() const {
    return m_desktop->applicationTitle();
}

bool TForm1::isApplicationActive() const {
    if (m_activeOverride) return *m_activeOverride;
    return m_desktop->isApplicationActive();
}

void TForm1::beep() {
    ++m_beeps;
    QApplication::beep();
}

}  // namespace kelvaro
