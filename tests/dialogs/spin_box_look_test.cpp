// The step buttons of every spin box in the dialogs, as the real widgets paint
// them inside the main window whose sheet cascades into them.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QSpinBox>
#include <QTest>
#include <functional>
#include <memory>

#include "dialogs/convert_dialog.h"
#include "dialogs/dpi_dialog.h"
#include "dialogs/resize_dialog.h"
#include "tests/support/window_harness.h"

namespace {

// Widths of the pure white runs per row in the step buttons' column (the
// right 18 pixels) of one half of the box, top to bottom.
std::vector<int> white_rows(const QImage& box, bool upper_half) {
    std::vector<int> widths;
    const int from = upper_half ? 0 : box.height() / 2;
    const int to = upper_half ? box.height() / 2 : box.height();
    for (int y = from; y < to; ++y) {
        int white = 0;
        for (int x = box.width() - 18; x < box.width(); ++x)
            if (box.pixelColor(x, y) == QColor(Qt::white)) ++white;
        if (white > 0) widths.push_back(white);
    }
    return widths;
}

// An arrowhead: at least three rows, narrowing towards its point.
void expect_head(std::vector<int> widths, bool points_up, const std::string& what) {
    ASSERT_GE(widths.size(), 3u) << what;
    if (points_up) std::reverse(widths.begin(), widths.end());
    for (std::size_t row = 1; row < widths.size(); ++row) EXPECT_LT(widths[row], widths[row - 1]) << what;
    EXPECT_LE(widths.back(), 2) << what;
}

TEST(SpinBoxLook, EveryStepButtonShowsItsArrowAndGreysAtTheEndOfTheRange) {
    test_support::WindowHarness harness;
    QWidget* const window = &harness.window();
    const std::vector<std::pair<const char*, std::function<std::unique_ptr<QDialog>()>>> dialogs = {
        {"resize", [window] { return std::make_unique<ResizeDialog>(640, 480, window); }},
        {"dpi", [window] { return std::make_unique<DPIDialog>(orvelle::dpi_rules::Dpi{72, 72}, std::pair{640, 480}, window); }},
        {"convert", [window] { return std::make_unique<ConvertDialog>("JPEG", window); }},
    };
    for (const auto& [name, make] : dialogs) {
        const std::unique_ptr<QDialog> dialog = make();
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        const QList<QSpinBox*> boxes = dialog->findChildren<QSpinBox*>();
        ASSERT_FALSE(boxes.empty()) << name;
        for (QSpinBox* box : boxes) {
            const std::string what = std::string(name) + " " + box->objectName().toStdString();
            box->setValue(box->minimum() + 1);
            expect_head(white_rows(box->grab().toImage(), true), true, what + " up");
            expect_head(white_rows(box->grab().toImage(), false), false, what + " down");
            // At the minimum the down arrow can do nothing and is drawn grey.
            box->setValue(box->minimum());
            EXPECT_TRUE(white_rows(box->grab().toImage(), false).empty()) << what;
            EXPECT_GE(white_rows(box->grab().toImage(), true).size(), 3u) << what;
        }
    }
}

}  // namespace
