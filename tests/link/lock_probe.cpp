// A second program for the exclusive-use tests.
//   lock_probe hold <device> <lock dir|->   opens the device, keeps it until stdin closes
//   lock_probe try  <device> <lock dir|->   opens and closes again
// Prints "open" or "failed: <reason>" on one line; exit status 0 when opened, 3 when not.
#include <cstdio>
#include <string>

#include <QCoreApplication>

#include <unistd.h>

#include "comm_port_driver.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: lock_probe hold|try <device> <lock dir|->\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::string lockDir = argv[3];
    kelvaro::TCommPortDriver driver({argv[2], "", "", ""});
    driver.setComPort(kelvaro::pnCOM1);
    driver.setLockDirectory(lockDir == "-" ? std::string() : lockDir);
    if (!driver.OpenPort()) {
        std::printf("failed: %s\n", driver.lastError().c_str());
        std::fflush(stdout);
        return 3;
    }
    std::printf("open\n");
    std::fflush(stdout);
    if (mode == "hold") {
        char c;
        while (::read(STDIN_FILENO, &c, 1) > 0) {
        }
    }
    driver.ClosePort();
    return 0;
}
