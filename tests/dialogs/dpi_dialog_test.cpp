/*
 * Builds DPIDialog from a stored DPI and a pixel size, then compares its information line, preview
 * text, spin values and computed dimensions with exact expected results. Two helpers look up child
 * widgets by their visible text, so a change of wording breaks these tests as surely as a change
 * of arithmetic. Clicks and typing go through QTest to the real widgets, and the last test also
 * shows the dialog, because Return depends on keyboard focus.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "dialogs/dpi_dialog.h"
#include "tests/support/window_keys.h"

namespace {

// Gives a null string when no label has the prefix, so the comparison in the caller fails instead
// of crashing.
QString info_line(const DPIDialog& dialog) {
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        if (label->text().startsWith("Current: ")) return label->text();
    return {};
}

// The text must match exactly; callers click the result without checking it for null.
QPushButton* button(const DPIDialog& dialog, const QString& text) {
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

TEST(DPIDialog, StartValuesAndTheInformationLine) {
    struct Case {
        orvelle::dpi_rules::Dpi stored;
        const char* info;
        int x, y;
    };
    // The line shows the stored value rounded half to even (299.5 and 300.5 both give 300), while
    // the boxes start from a usable one: 0 becomes 72, 7200 is held at 5000, and 0.5 shows as 0
    // but starts at 1.
    const Case cases[] = {
        {{72, 72}, "Current: 1000\u00D7500 pixels at 72\u00D772 DPI", 72, 72},
        {{299.5, 300.5}, "Current: 1000\u00D7500 pixels at 300\u00D7300 DPI", 300, 300},
        {{0, 150}, "Current: 1000\u00D7500 pixels at 0\u00D7150 DPI", 72, 150},
        {{7200, 0.5}, "Current: 1000\u00D7500 pixels at 7200\u00D70 DPI", 5000, 1},
    };
    for (const Case& c : cases) {
        DPIDialog dialog(c.stored, {1000, 500});
        EXPECT_EQ(info_line(dialog), QString::fromUtf8(c.info));
        EXPECT_EQ(dialog.get_dpi(), std::make_pair(c.x, c.y)) << c.info;
    }
}

TEST(DPIDialog, PreviewWithoutAndWithResampling) {
    DPIDialog dialog({72, 72}, {1000, 500});
    // Print size is pixels over DPI: 1000 / 72 = 13.89 and 500 / 72 = 6.94.
    EXPECT_EQ(dialog.preview_label->text(),
              QString::fromUtf8("<b>Without Resampling:</b><br>Dimensions: 1000\u00D7500 pixels (unchanged)<br>"
                                "Physical print size: 13.89\u00D76.94 inches<br>DPI: 72\u00D772<br>"
                                "<i>Note: Only metadata changes, pixels stay the same</i>"));
    EXPECT_EQ(dialog.get_new_dimensions(), std::make_pair(std::int64_t{1000}, std::int64_t{500}));

    QTest::mouseClick(button(dialog, "300"), Qt::LeftButton);
    QTest::mouseClick(dialog.resample_check, Qt::LeftButton);
    EXPECT_TRUE(dialog.should_resample());
    EXPECT_EQ(dialog.resample_check->text(), QString::fromUtf8("\u2611 Resample Image (change pixel dimensions)"));
    // Pixels scale by new over stored DPI: 1000 * 300 / 72 = 4166.7 gives 4167, and 500 * 300 / 72
    // = 2083.3 gives 2083.
    EXPECT_EQ(dialog.preview_label->text(),
              QString::fromUtf8("<b>With Resampling:</b><br>New dimensions: 4167\u00D72083 pixels<br>"
                                "Physical print size: 13.89\u00D76.94 inches (unchanged)<br>DPI: 300\u00D7300<br>"
                                "<i>Note: Pixel count will change, similar to Photoshop's 'Resample'</i>"));
    EXPECT_EQ(dialog.get_new_dimensions(), std::make_pair(std::int64_t{4167}, std::int64_t{2083}));

    QTest::mouseClick(dialog.resample_check, Qt::LeftButton);
    EXPECT_EQ(dialog.resample_check->text(), QString::fromUtf8("\u2610 Resample Image (change pixel dimensions)"));
    EXPECT_TRUE(dialog.preview_label->text().startsWith("<b>Without Resampling:</b>"));
}

TEST(DPIDialog, AStoredZeroCountsAs72InTheResamplingPreview) {
    DPIDialog dialog({0, 0}, {144, 72});
    QTest::mouseClick(dialog.resample_check, Qt::LeftButton);
    dialog.set_preset(144);
    // With 72 in place of the stored 0 there is no division by zero: 144 * 144 / 72 = 288, and the
    // print width is 144 / 72 = 2.00 inches.
    EXPECT_EQ(dialog.get_new_dimensions(), std::make_pair(std::int64_t{288}, std::int64_t{144}));
    EXPECT_TRUE(dialog.preview_label->text().contains(QString::fromUtf8("2.00\u00D71.00 inches (unchanged)")));
}

// Return accepts the dialog wherever the focus is: a click on the resample
// toggle or a preset leaves the focus on that button, and Return must not
// click it once more.
TEST(DPIDialog, ReturnAcceptsAfterAClickOnAnyButton) {
    struct Case {
        const char* clicked;  // "resample" or a preset's label
        bool then_type_x;     // then 200 typed into the X box
        bool resample;
        std::pair<int, int> dpi;
    };
    const Case cases[] = {
        {"resample", false, true, {72, 72}},
        {"300", false, false, {300, 300}},
        {"300", true, false, {200, 300}},
        {"resample", true, true, {200, 72}},
    };
    for (const Case& c : cases) {
        DPIDialog dialog({72, 72}, {1000, 500});
        ASSERT_TRUE(test_support::show_active(dialog));
        QPushButton* const clicked =
            QString(c.clicked) == "resample" ? dialog.resample_check : button(dialog, c.clicked);
        QTest::mouseClick(clicked, Qt::LeftButton);
        if (c.then_type_x) {
            QTest::mouseClick(dialog.dpi_x_spin, Qt::LeftButton);
            // Without the selection the digits would be inserted into the old number.
            dialog.dpi_x_spin->selectAll();
            QTest::keyClicks(dialog.dpi_x_spin, "200");
        }
        test_support::press_key(dialog, Qt::Key_Return);
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.clicked << (c.then_type_x ? " then typed" : "");
        EXPECT_FALSE(dialog.isVisible());
        // A Return that clicked the focused toggle again would turn resampling back off here.
        EXPECT_EQ(dialog.should_resample(), c.resample) << c.clicked;
        EXPECT_EQ(dialog.get_dpi(), c.dpi) << c.clicked;
    }
}

}  // namespace
