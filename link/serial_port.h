// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The serial device behind one of four Com items, without a timer or an event loop: opens it with
// a fixed line (9600 8N1, raw, no flow control, DTR on, RTS off) under a lock file, and reads what
// has arrived without ever blocking. It only listens.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "comm_port_types.h"
#include "port_names.h"

namespace kelvaro {

class SerialPort {
public:
    // Starts closed with the component's own defaults: ComPort pnCOM2, ComPortInBufSize 2048.
    // `devices` is asked for the device of ComPort at every OpenPort.
    explicit SerialPort(PortSource devices = {});
    explicit SerialPort(PortMap devices) : SerialPort(PortSource(std::move(devices))) {}
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    ~SerialPort();  // closes the port and releases its lock

    bool OpenPort();
    void ClosePort();
    void PurgeReceive();
    bool connected() const;

    TComPortNumber ComPort() const;
    void setComPort(TComPortNumber number);  // ignored while open

    std::uint16_t ComPortInBufSize() const;
    void setComPortInBufSize(std::uint16_t size);  // reallocates the buffer; ignored while open

    // Fixed line settings, as the component defaults give them.
    TComPortBaudRate ComPortSpeed() const { return br9600; }
    TComPortDataBits ComPortDataBits() const { return db8BITS; }
    TComPortStopBits ComPortStopBits() const { return sb1BITS; }
    TComPortParity ComPortParity() const { return ptNONE; }
    TComPortHwHandshaking ComPortHwHandshaking() const { return hhNONE; }
    TComPortSwHandshaking ComPortSwHandshaking() const { return shNONE; }
    bool EnableDTROnOpen() const { return true; }

    // Why the last OpenPort failed, for tools; empty after a success.
    const std::string& lastError() const;
    // Device the current ComPort names: the one opened while open, else what it names now.
    std::string devicePath() const;

    // Directory of the serial lock files, /var/lock unless set; empty: take no lock file.
    // Read at OpenPort.
    void setLockDirectory(std::string directory);
    const std::string& lockDirectory() const;
    // Lock file held while open; empty when closed or when the directory was not writable.
    const std::string& lockFilePath() const;
    // The device went away while open (adapter unplugged): the port has let go of it but still
    // counts as open until ClosePort, so nothing is reported.
    bool deviceLost() const;

    // One read of up to ComPortInBufSize bytes, never blocking. The bytes stay valid until the
    // next read; empty when nothing has arrived, when closed, or when the device went away.
    std::span<const std::uint8_t> read();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace kelvaro
