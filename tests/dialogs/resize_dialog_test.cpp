#include <gtest/gtest.h>

#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "dialogs/resize_dialog.h"
#include "tests/support/window_keys.h"

namespace {

// Types a new value into a spin box the way a user does.
void type_value(QSpinBox* spin, int value) {
    spin->selectAll();
    QTest::keyClicks(spin, QString::number(value));
}

TEST(ResizeDialog, StartsLockedWithTheSizeGivenAndNoLinkedUpdate) {
    ResizeDialog dialog(1000, 333);
    EXPECT_EQ(dialog.get_size(), std::make_pair(1000, 333));
    EXPECT_TRUE(dialog.lock_check->isChecked());
    EXPECT_EQ(dialog.lock_check->text(), QString::fromUtf8("\U0001F512 Aspect Ratio: Locked"));
}

TEST(ResizeDialog, LockedBoxesFollowTheRatioNotEachOther) {
    struct Step {
        bool width;  // which box the user types into
        int value;
        std::pair<int, int> expected;
    };
    struct Case {
        int width, height;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {192, 108, {{true, 128, {128, 72}}}},
        // 500 / 3.003 = 166.5, 167 * 3.003 = 501.5, 166 * 3.003 = 498.498
        {1000, 333, {{true, 500, {500, 166}}, {false, 167, {501, 167}}, {false, 166, {498, 166}}}},
        // a target of 0 is set and clamped to 1
        {4, 1, {{true, 1, {1, 1}}}},
        // a clamped box leaves the ratio as it was
        {100, 1, {{true, 10000, {10000, 100}}, {false, 200, {10000, 200}}, {false, 50, {5000, 50}}}},
    };
    for (const Case& c : cases) {
        ResizeDialog dialog(c.width, c.height);
        for (const Step& step : c.steps) {
            type_value(step.width ? dialog.width_spin : dialog.height_spin, step.value);
            EXPECT_EQ(dialog.get_size(), step.expected) << c.width << "x" << c.height << " typing " << step.value;
        }
    }
}

TEST(ResizeDialog, UnlockedBoxesMoveAloneAndRelockingTakesTheNewRatio) {
    ResizeDialog dialog(200, 100);
    QTest::mouseClick(dialog.lock_check, Qt::LeftButton);
    EXPECT_FALSE(dialog.lock_aspect);
    EXPECT_EQ(dialog.lock_check->text(), QString::fromUtf8("\U0001F513 Aspect Ratio: Unlocked"));
    type_value(dialog.width_spin, 300);
    EXPECT_EQ(dialog.get_size(), std::make_pair(300, 100));

    QTest::mouseClick(dialog.lock_check, Qt::LeftButton);
    EXPECT_TRUE(dialog.lock_aspect);
    EXPECT_EQ(dialog.lock_check->text(), QString::fromUtf8("\U0001F512 Aspect Ratio: Locked"));
    type_value(dialog.height_spin, 50);
    EXPECT_EQ(dialog.get_size(), std::make_pair(150, 50));
}

// Return makes a spin box emit its value again and accepts the dialog; the
// unchanged value must not recompute the partner from the rounded ratio.
TEST(ResizeDialog, ReturnKeepsTheSizeTheUserSees) {
    struct Case {
        int width, height;
        bool typed;  // type a new width first, then press Return
        int new_width;
        std::pair<int, int> expected;
    };
    const Case cases[] = {
        // 640 / (640 / 427) is 426.99...
        {640, 427, false, 0, {640, 427}},
        // the clamped width keeps the other side
        {12000, 100, false, 0, {10000, 100}},
        // a typed value is linked once; its Return changes nothing more
        {1000, 333, true, 500, {500, 166}},
    };
    for (const Case& c : cases) {
        for (const bool in_width : {true, false}) {
            ResizeDialog dialog(c.width, c.height);
            dialog.show();
            if (c.typed) type_value(dialog.width_spin, c.new_width);
            QSpinBox* box = in_width ? dialog.width_spin : dialog.height_spin;
            QTest::keyClick(box, Qt::Key_Return);
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(dialog.get_size(), c.expected)
                << c.width << "x" << c.height << (in_width ? " Return in width" : " Return in height");
        }
    }
}

// Return accepts the dialog wherever the focus is: a click on the lock
// leaves the focus on it, and Return must not click it once more.
TEST(ResizeDialog, ReturnAcceptsAfterAClickOnTheLock) {
    struct Case {
        int lock_clicks;
        bool then_focus_width;  // a click into the width box after the lock
        bool locked;
    };
    for (const Case& c : {Case{1, false, false}, Case{2, false, true}, Case{1, true, false}}) {
        ResizeDialog dialog(200, 100);
        ASSERT_TRUE(test_support::show_active(dialog));
        for (int i = 0; i < c.lock_clicks; ++i) QTest::mouseClick(dialog.lock_check, Qt::LeftButton);
        if (c.then_focus_width) QTest::mouseClick(dialog.width_spin, Qt::LeftButton);
        test_support::press_key(dialog, Qt::Key_Return);
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.lock_clicks << " clicks";
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.lock_aspect, c.locked);
        EXPECT_EQ(dialog.lock_check->isChecked(), c.locked);
    }
}

}  // namespace
