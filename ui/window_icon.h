// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#pragma once

#include <QIcon>

namespace kelvaro {

// Our 32 x 32, 16-colour gauge icon, for the window and the task bar.
QIcon kelvaroIcon();

}  // namespace kelvaro
