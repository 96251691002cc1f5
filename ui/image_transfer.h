// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// How the window's repaints reach the X server.
//
// Qt's MIT-SHM backing store waits for the server (a round trip, with Qt's event reader thread
// woken for the reply) before it paints over pixels it sent the time before, which the readout
// does at every tick. Sent through the socket instead, a repaint costs one copy of its pixels
// (about 80 KB for the large digits) and no waiting, as long as the socket buffer can take it.
#pragma once

namespace kelvaro {

// Before the QApplication: repaints go through the socket, unless the user set
// QT_XCB_NO_MITSHM already (to any value: Qt only asks whether it is set).
void prepareImageTransfer();

// After the QApplication: takes our setting out of the environment again and widens the send
// buffer of the X connection. A repaint larger than a quarter of the buffer leaves the socket
// unwritable until the server has read it, and the next request would wait for that.
void finishImageTransferSetup();

}  // namespace kelvaro
