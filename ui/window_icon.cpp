#include "window_icon.h"

#include <QPixmap>

#include "icons/kelvaro-uego.xpm"

namespace kelvaro {

QIcon kelvaroIcon() {
    return QIcon(QPixmap(kelvaro_uego_xpm));
}

}  // namespace kelvaro
