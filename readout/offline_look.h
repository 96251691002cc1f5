// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// What the window shows when no controller is heard: the refresh tick shows it when the online
// count runs out, the port control when an open fails.
#pragma once

#include <string_view>

#include "elements.h"
#include "readout_state.h"

namespace kelvaro {

// The application title without a reading.
inline constexpr std::string_view kApplicationTitle = "Kelvaro UEGO";

// Online indicator unmarked, readout greyed (keeping its last text), warm-up notice hidden.
void showOffline(Elements& elements);

// Puts back kApplicationTitle if the title carries the reading, and clears TitleShowsReading.
void restoreApplicationTitle(ReadoutState& state, Elements& elements);

}  // namespace kelvaro
