#pragma once

#include <QIcon>

namespace kelvaro {

// Our 32 x 32, 16-colour gauge icon, for the window and the task bar.
QIcon kelvaroIcon();

}  // namespace kelvaro
