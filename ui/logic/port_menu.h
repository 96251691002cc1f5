// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The port menu and the first open at activation, as logic over the serial component's
// operations, so it is tested without hardware.
#pragma once

#include "comm_port_types.h"
#include "elements.h"
#include "port_operations.h"
#include "readout_state.h"

namespace kelvaro {

// OnActivate of the window: open the selected port; "Com1 Port Open" or
// "Error: could not open Com1" plus one beep; sets PortOpen. A failed open shows the offline
// look at once, the title without the reading included.
void OpenCommsClick(ReadoutState& state, Elements& elements, PortOperations& port);

// A Com item of the Setup menu: "Change Com Port", close, marks, select, open, result text; a
// failed open shows the offline look as OpenCommsClick does.
void comPortClick(TComPortNumber number, ReadoutState& state, Elements& elements, PortOperations& port);

inline void COM11Click(ReadoutState& s, Elements& e, PortOperations& p) {
    comPortClick(pnCOM1, s, e, p);
}
inline void Com21Click(ReadoutState& s, Elements& e, PortOperations& p) {
    comPortClick(pnCOM2, s, e, p);
}
inline void Com31Click(ReadoutState& s, Elements& e, PortOperations& p) {
    comPortClick(pnCOM3, s, e, p);
}
inline void Com41Click(ReadoutState& s, Elements& e, PortOperations& p) {
    comPortClick(pnCOM4, s, e, p);
}

}  // namespace kelvaro
