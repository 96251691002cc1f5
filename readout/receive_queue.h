// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#pragma once

namespace kelvaro {

// What the frame decoder needs of the serial link: drop everything received and not yet read.
class ReceiveQueue {
public:
    virtual ~ReceiveQueue() = default;
    virtual void PurgeReceive() = 0;
};

}  // namespace kelvaro
