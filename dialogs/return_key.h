#pragma once

#include <QPushButton>

// A push button in a dialog takes Return for itself once it has the focus
// (Qt's autoDefault), so after a click on it Return would click it again
// instead of accepting. Buttons that only set a value hand Return on to the
// dialog's OK; Space still clicks them.
inline void keep_return_for_ok(QPushButton* button) { button->setAutoDefault(false); }
