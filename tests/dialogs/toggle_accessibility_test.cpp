// The dialogs' toggle buttons as assistive technology sees them: a check box
// with a name that stays, and a checked state that follows each click.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "dialogs/dpi_dialog.h"
#include "dialogs/resize_dialog.h"
#include "tests/support/window_harness.h"

namespace {

// Both toggles run through one table, each with the state its dialog starts in: locked for resize,
// not resampling for DPI.
TEST(ToggleAccessibility, TogglesAreCheckBoxesThatReportTheirState) {
    // Qt needs an application object before any widget exists, so this must stay ahead of the two
    // dialogs.
    test_support::qt_app();
    ResizeDialog resize(640, 480);
    DPIDialog dpi;
    const struct {
        QPushButton* toggle;
        const char* name;
        bool starts_checked;
    } cases[] = {
        {resize.lock_check, "Lock Aspect Ratio", true},
        {dpi.resample_check, "Resample Image (change pixel dimensions)", false},
    };
    for (const auto& c : cases) {
        QAccessibleInterface* const seen = QAccessible::queryAccessibleInterface(c.toggle);
        // A null interface ends the test here, since everything below dereferences it.
        ASSERT_NE(seen, nullptr) << c.name;
        EXPECT_EQ(seen->role(), QAccessible::CheckBox) << c.name;
        bool checked = c.starts_checked;
        // The checks come before the click, so they cover 0, 1 and 2 clicks: checked, unchecked,
        // checked for the aspect lock, the reverse for resampling.
        for (int click = 0; click < 3; ++click) {
            EXPECT_TRUE(seen->state().checkable) << c.name;
            EXPECT_EQ(bool(seen->state().checked), checked) << c.name << " after " << click << " clicks";
            EXPECT_EQ(seen->text(QAccessible::Name), c.name) << c.name << " after " << click << " clicks";
            QTest::mouseClick(c.toggle, Qt::LeftButton);
            checked = !checked;
        }
    }
}

}  // namespace
