// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "window_icon.h"

#include <QPixmap>

#include "icons/kelvaro-uego.xpm"

namespace kelvaro {

QIcon kelvaroIcon() {
    return QIcon(QPixmap(kelvaro_uego_xpm));
}

}  // namespace kelvaro
