// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "comm_port_driver.h"

#include <QTimer>

namespace kelvaro {

TCommPortDriver::TCommPortDriver(PortSource devices, QObject* parent)
    : QObject(parent), SerialPort(std::move(devices)), m_timer(new QTimer(this)) {
    m_timer->setInterval(m_pollingDelayMs);
    QObject::connect(m_timer, &QTimer::timeout, this, [this] { poll(); });
}

TCommPortDriver::~TCommPortDriver() {
    ClosePort();
}

bool TCommPortDriver::OpenPort() {
    const bool wasOpen = connected();
    if (!SerialPort::OpenPort()) return false;
    if (!wasOpen) m_timer->start();
    return true;
}

void TCommPortDriver::ClosePort() {
    m_timer->stop();
    SerialPort::ClosePort();
}

std::uint16_t TCommPortDriver::ComPortPollingDelay() const {
    return m_pollingDelayMs;
}

void TCommPortDriver::setComPortPollingDelay(std::uint16_t ms) {
    m_pollingDelayMs = ms;
    m_timer->setInterval(ms);
}

void TCommPortDriver::poll() {
    const std::span<const std::uint8_t> chunk = read();
    if (!chunk.empty()) {
        if (OnReceiveData) OnReceiveData(this, chunk.data(), static_cast<std::int32_t>(chunk.size()));
        return;
    }
    // A lost device only ever reports the same again: no more wake-ups until the user picks a port.
    if (deviceLost()) m_timer->stop();
}

}  // namespace kelvaro
