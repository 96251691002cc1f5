// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// Our serial component: the serial port, polled from a timer of the window thread, which hands
// each chunk (1 to ComPortInBufSize bytes) to OnReceiveData every ComPortPollingDelay.
#pragma once

#include <cstdint>
#include <functional>

#include <QObject>

#include "port_operations.h"
#include "receive_queue.h"
#include "serial_port.h"

class QTimer;

namespace kelvaro {

class TCommPortDriver : public QObject, public SerialPort, public PortOperations, public ReceiveQueue {
public:
    using TComPortReceiveDataEvent =
        std::function<void(TCommPortDriver* Sender, const std::uint8_t* DataPtr, std::int32_t DataSize)>;

    // Starts closed with the component's own defaults: ComPort pnCOM2, ComPortInBufSize 2048,
    // ComPortPollingDelay 50 ms; the window sets the values it uses.
    explicit TCommPortDriver(PortSource devices = {}, QObject* parent = nullptr);
    explicit TCommPortDriver(PortMap devices, QObject* parent = nullptr)
        : TCommPortDriver(PortSource(std::move(devices)), parent) {}
    ~TCommPortDriver() override;

    bool OpenPort() override;  // starts polling
    void ClosePort() override;
    void PurgeReceive() override { SerialPort::PurgeReceive(); }
    void setComPort(TComPortNumber number) override { SerialPort::setComPort(number); }

    std::uint16_t ComPortPollingDelay() const;
    void setComPortPollingDelay(std::uint16_t ms);

    // One poll: at most one read, never blocking; stops polling once the device is lost. The
    // timer calls it.
    void poll();

    TComPortReceiveDataEvent OnReceiveData;

private:
    QTimer* m_timer = nullptr;
    std::uint16_t m_pollingDelayMs = 50;
};

}  // namespace kelvaro
