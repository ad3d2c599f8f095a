// The widget tests of a suite that sends QTest input run under the one
// QApplication of the window harness, made before the first test.
#include <gtest/gtest.h>

#include <QInputDevice>

#include "tests/support/window_harness.h"

namespace {

class QtApplication : public ::testing::Environment {
public:
    void SetUp() override { test_support::qt_app(); }
    // The application is a function-local static that outlives the input
    // devices QTest registers on first use; left to the exit handlers, their
    // destruction touches already-destroyed globals. Drop them while Qt is whole.
    void TearDown() override { qDeleteAll(test_support::qt_app().findChildren<QInputDevice*>()); }
};

[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtApplication);

}  // namespace
