// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The main window: its elements, menus and timers, and the handlers bound to their events.
// The behaviour lives in the Qt-free logic (readout/, ui/logic/); the
// window implements the element seam that logic acts through.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QMainWindow>

#include "comm_port_driver.h"
#include "elements.h"
#include "readout_state.h"

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QMenuBar;
class QStatusBar;
class QTimer;

namespace kelvaro {

class Desktop;
class SunkenBox;
class UegoLabel;

// The one readout state of the run.
extern ReadoutState Readout;

class TForm1 : public QMainWindow, public Elements {
public:
    // `devices` names the device behind each Com item (the system's table unless a demo or
    // test points one at a pseudo-terminal or a tty-class tree of its own).
    explicit TForm1(ReadoutState& state = Readout, PortSource devices = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    // Handlers, bound to their events in the constructor.
    void FormCreate();
    void OpenCommsClick();
    void GetByteClick();
    void CommPortDriverReceiveData(TCommPortDriver* Sender, const std::uint8_t* DataPtr, std::int32_t DataSize);
    void COM11Click();
    void Com21Click();
    void Com31Click();
    void Com41Click();
    void Petrol2Click();
    void Methanol1Click();
    void Propane1Click();
    void AirFuelRatio1Click();
    void Lambda1Click();
    void About1Click();

    // Shows the window with its frame centred on the work area and asks for its activation.
    void showCentred();

    // The application title, as the desktop shows it.
    const QString& applicationTitle() const;

    // Element seam.
    void setCaption(Element element, std::string_view text) override;
    void setEnabled(Element element, bool enabled) override;
    void setVisible(Element element, bool visible) override;
    void setChecked(Element element, bool checked) override;
    void setApplicationTitle(std::string_view title) override;
    bool isApplicationActive() const override;
    void beep() override;

    const std::string& decimalSeparator() const { return m_decimalSeparator; }
    void setDecimalSeparator(std::string separator) { m_decimalSeparator = std::move(separator); }

    // For tests: replaces the application's active state, and counts beeps.
    void setActiveStateOverride(std::optional<bool> active) { m_activeOverride = active; }
    int beepCount() const { return m_beeps; }
    bool activationHandled() const { return m_activated; }

    // Elements, in the order of the window's description.
    UegoLabel* Label2 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    TCommPortDriver* CommPortDriver1 = nullptr;
    QTimer* Timer1 = nullptr;
    UegoLabel* Label3 = nullptr;
    SunkenBox* Bevel1 = nullptr;
    UegoLabel* Label7 = nullptr;
    UegoLabel* Label8 = nullptr;
    UegoLabel* Label9 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QMenuBar* MainMenu1 = nullptr;
    QMenu* Petrol1 = nullptr;
    QMenu* DisplayType1 = nullptr;
    QAction* Petrol2 = nullptr;
    QAction* Methanol1 = nullptr;
    QAction* Propane1 = nullptr;
    QAction* AirFuelRatio1 = nullptr;
    QAction* Lambda1 = nullptr;
    QMenu* Help1 = nullptr;
    QAction* About1 = nullptr;
    QMenu* Setup1 = nullptr;
    QAction* COM11 = nullptr;
    QAction* Com21 = nullptr;
    QAction* Com31 = nullptr;
    QAction* Com41 = nullptr;

    QLabel* statusText() const { return m_statusText; }

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createElements();
    void createMenus();
    void activateOnce();
    QAction* menuAction(Element element) const;

    ReadoutState& m_state;
    std::unique_ptr<Desktop> m_desktop;
    QLabel* m_statusText = nullptr;
    std::string m_decimalSeparator;
    std::optional<bool> m_activeOverride;
    bool m_activated = false;
    int m_beeps = 0;
};

}  // namespace kelvaro
