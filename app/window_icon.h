#pragma once

#include <QIcon>

// The application's icon at every size built into the program (16 to 256
// pixels), for the window manager and the task bar.
QIcon window_icon();
