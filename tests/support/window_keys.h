#pragma once

// Keys as a keyboard gives them: through the window system to whatever widget
// has the focus, not sent to a widget the test picks.

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>
#include <QWindow>

namespace test_support {

// Shows the widget's window and makes it the active one, as a click on it would.
inline ::testing::AssertionResult show_active(QWidget& widget) {
    widget.show();
    widget.activateWindow();
    if (!QTest::qWaitForWindowActive(&widget)) return ::testing::AssertionFailure() << "window never became active";
    return ::testing::AssertionSuccess();
}

inline void press_key(QWidget& window, Qt::Key key) { QTest::keyClick(window.windowHandle(), key); }

}  // namespace test_support
