// Our serial component: opens the device of one of four Com items with a fixed line (9600 8N1, raw, no flow
// control, DTR on, RTS off), polls it from a timer of the window thread and hands each chunk
// (1 to ComPortInBufSize bytes) to OnReceiveData. It only listens.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QObject>

#include "comm_port_types.h"
#include "port_control.h"
#include "port_names.h"
#include "receive_queue.h"

class QTimer;

namespace kelvaro {

class TCommPortDriver : public QObject, public PortOperations, public ReceiveQueue {
public:
    using TComPortReceiveDataEvent =
        std::function<void(TCommPortDriver* Sender, const std::uint8_t* DataPtr, std::int32_t DataSize)>;

    // Starts closed with the component's own defaults: ComPort pnCOM2, ComPortInBufSize 2048,
    // ComPortPollingDelay 50 ms; the window sets the values it uses.
    // `devices` is asked for the device of ComPort at every OpenPort.
    explicit TCommPortDriver(PortSource devices = {}, QObject* parent = nullptr);
    explicit TCommPortDriver(PortMap devices, QObject* parent = nullptr)
        : TCommPortDriver(PortSource(std::move(devices)), parent) {}
    ~TCommPortDriver() override;  // closes the port and releases its lock

    bool OpenPort() override;
    void ClosePort() override;
    void PurgeReceive() override;
    bool connected() const;

    TComPortNumber ComPort() const;
    void setComPort(TComPortNumber number) override;  // ignored while open

    std::uint16_t ComPortInBufSize() const;
    void setComPortInBufSize(std::uint16_t size);  // reallocates the buffer; ignored while open
    std::uint16_t ComPortPollingDelay() const;
    void setComPortPollingDelay(std::uint16_t ms);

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
    // The device went away while open (adapter unplugged): the component has closed it and
    // stopped polling but still counts as open until ClosePort, so nothing is reported.
    bool deviceLost() const;

    // One poll: at most one read of up to ComPortInBufSize bytes, never blocking. The timer calls it.
    void poll();

    TComPortReceiveDataEvent OnReceiveData;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace kelvaro
