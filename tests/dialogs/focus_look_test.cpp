// Where the keyboard focus is in every dialog and message box, as the real widgets paint it
// inside the main window whose sheet cascades into them: the control with the
// focus has the light blue border, every other one its grey.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QTest>
#include <functional>
#include <memory>

#include "dialogs/convert_dialog.h"
#include "dialogs/crop_dialog.h"
#include "dialogs/dpi_dialog.h"
#include "dialogs/image_info_dialog.h"
#include "dialogs/resize_dialog.h"
#include "support/test_support.h"
#include "tests/support/window_harness.h"

namespace {

const QColor kFocusBorder(0x4d, 0xa3, 0xff);

// The middle of the control's left border, where the sheet's 1 px line is.
QColor left_border(QWidget& control) { return control.grab().toImage().pixelColor(0, control.height() / 2); }

TEST(FocusLook, TheControlWithTheFocusHasALightBorderInEveryDialog) {
    test_support::WindowHarness harness;
    QWidget* const window = &harness.window();
    QPixmap picture(40, 30);
    picture.fill(Qt::gray);
    const imaging::RasterImage image = test_support::pattern_image(imaging::Mode::RGB, 40, 30);
    const std::vector<std::pair<const char*, std::function<std::unique_ptr<QDialog>()>>> dialogs = {
        {"resize", [window] { return std::make_unique<ResizeDialog>(640, 480, window); }},
        {"dpi", [window] { return std::make_unique<DPIDialog>(orvelle::dpi_rules::Dpi{72, 72}, std::pair{640, 480}, window); }},
        {"convert", [window] { return std::make_unique<ConvertDialog>("JPEG", window); }},
        {"crop", [&] { return std::make_unique<CropDialog>(picture, window); }},
        {"info", [&] { return std::make_unique<ImageInfoDialog>(image, "/tmp/picture.png", window); }},
        // A message box has only the main window's sheet.
        {"message box", [window] {
             return std::make_unique<QMessageBox>(QMessageBox::Question, "Unsaved Changes", "Save the changes?",
                                                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, window);
         }},
    };
    for (const auto& [name, make] : dialogs) {
        const std::unique_ptr<QDialog> dialog = make();
        dialog->show();
        dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get())) << name;
        std::vector<QWidget*> controls;
        for (QWidget* widget : dialog->findChildren<QWidget*>())
            if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisible() &&
                (widget->inherits("QPushButton") || widget->inherits("QAbstractSpinBox") || widget->inherits("QComboBox")))
                controls.push_back(widget);
        ASSERT_FALSE(controls.empty()) << name;
        for (QWidget* control : controls) {
            const std::string what = std::string(name) + " " + control->metaObject()->className() + " " +
                                     control->objectName().toStdString();
            control->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(control->hasFocus()) << what;
            EXPECT_EQ(left_border(*control), kFocusBorder) << what;
            for (QWidget* other : controls) {
                if (other == control) continue;
                EXPECT_NE(left_border(*other), kFocusBorder) << what << " and another";
            }
        }
    }
}

}  // namespace
