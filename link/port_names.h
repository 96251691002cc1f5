#pragma once

#include <array>
#include <string>

#include "comm_port_types.h"

namespace kelvaro {

// Device path for each Com item, indexed by TComPortNumber.
using PortMap = std::array<std::string, 4>;

// Linux devices behind Com1..Com4: /dev/ttyS0, /dev/ttyS1, /dev/ttyUSB0 (first USB serial
// adapter), /dev/ttyACM0 (first USB modem-class device).
PortMap defaultPortMap();

// Menu caption of a Com number: "Com1" .. "Com4".
std::string comName(TComPortNumber number);

}  // namespace kelvaro
