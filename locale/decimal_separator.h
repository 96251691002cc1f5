// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#pragma once

#include <string>

namespace kelvaro {

// First character of the user's decimal symbol (LC_ALL / LC_NUMERIC / LANG through Qt's system
// locale), as UTF-8; "." when it cannot be read.
std::string userDecimalSeparator();

}  // namespace kelvaro
