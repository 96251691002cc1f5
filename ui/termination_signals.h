// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#pragma once

class QObject;

namespace kelvaro {

// Turns SIGTERM, SIGINT and SIGHUP (log-off, shut-down) into an orderly quit of the event loop,
// so the window and its port are destroyed as when the user closes it.
void quitOnTerminationSignals(QObject* parent);

}  // namespace kelvaro
