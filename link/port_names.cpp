#include "port_names.h"

namespace kelvaro {

PortMap defaultPortMap() {
    return {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0", "/dev/ttyACM0"};
}

std::string comName(TComPortNumber number) {
    return "Com" + std::to_string(static_cast<int>(number) + 1);
}

}  // namespace kelvaro
