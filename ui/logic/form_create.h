// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// What the window does when it is created, before the port is first opened.
#pragma once

#include "elements.h"
#include "port_operations.h"
#include "readout_state.h"

namespace kelvaro {

// The readout state as FormCreate leaves it: petrol, air/fuel ratio, no warm-up, port closed.
ReadoutState startState();

// FormCreate of the window: the application title, the start state's fuel and display with
// their menu marks, no warm-up, and Com1 selected and marked.
void FormCreate(ReadoutState& state, Elements& elements, PortOperations& port);

}  // namespace kelvaro
