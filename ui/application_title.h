#pragma once

class QWidget;
class QString;

namespace kelvaro {

// Sets the text of the program's task-bar button (on X11 the window's icon name) and makes sure
// the change reaches the window system now, not with the next unrelated request.
void setTaskBarText(QWidget* window, const QString& text);

}  // namespace kelvaro
