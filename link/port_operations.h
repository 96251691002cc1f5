// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// What the port menu needs of the serial component, so the menu's logic runs against a fake.
#pragma once

#include "comm_port_types.h"

namespace kelvaro {

class PortOperations {
public:
    virtual ~PortOperations() = default;
    virtual bool OpenPort() = 0;
    virtual void ClosePort() = 0;
    // Takes effect only while the port is closed.
    virtual void setComPort(TComPortNumber number) = 0;
};

}  // namespace kelvaro
