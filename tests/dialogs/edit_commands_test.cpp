// The crop, resize, DPI and information commands through the prompt seam.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QStatusBar>
#include <qpa/qwindowsysteminterface.h>

#include "dialogs/crop_dialog.h"
#include "dialogs/crop_widget.h"
#include "dialogs/dpi_dialog.h"
#include "dialogs/image_info_dialog.h"
#include "dialogs/resize_dialog.h"
#include "imaging/file.h"
#include "support/test_support.h"
#include "tests/support/window_harness.h"

namespace {

using imaging::Mode;
using test_support::PromptKind;
using test_support::WindowHarness;

// A window with a freshly opened PNG of the given size.
class EditCommand : public ::testing::Test {
protected:
    // Writes a generated picture to the temporary directory and loads it through the harness, so a
    // test starts from an image with a file path. The assertion stops here if loading failed,
    // before later lines dereference current_image.
    void open(int width, int height, Mode mode = Mode::RGB) {
        imaging::save_image(test_support::pattern_image(mode, width, height), dir / "picture.png");
        // Opening again over an edit asks first; these tests agree to lose it.
        if (window().has_unsaved_changes) harness.prompts().question_replies.push_back(QMessageBox::Yes);
        harness.open(dir / "picture.png");
        ASSERT_TRUE(window().current_image);
        // Forgets the prompts that opening raised, so criticals() and calls_of() count only what
        // the command under test asks for.
        harness.prompts().calls.clear();
    }
    Orvelle& window() { return harness.window(); }
    // Accepts the dialog after `drive` has set its widgets.
    template <typename Dialog, typename Drive>
    void accept_with(Drive drive) {
        // The handler stays installed until another one replaces it, so a test sets it before each
        // command that needs a different answer. The cast to a reference throws std::bad_cast if
        // the command opens another kind of dialog.
        harness.prompts().on_dialog = [drive](QDialog& dialog) {
            drive(dynamic_cast<Dialog&>(dialog));
            return int(QDialog::Accepted);
        };
    }
    // The handler leaves the dialog's widgets alone, so it fits a dialog of any type.
    void reject_dialog() {
        harness.prompts().on_dialog = [](QDialog&) { return int(QDialog::Rejected); };
    }
    std::vector<test_support::PromptCall> criticals() { return harness.prompts().calls_of(PromptKind::Critical); }

    // Declared before the harness because members are destroyed in reverse order: the window goes
    // first, while the directory object that holds its file still exists.
    test_support::TempDir dir;
    WindowHarness harness;
};

TEST_F(EditCommand, EveryCommandWarnsWithoutAnImage) {
    // Pointers to member functions let one loop run commands that share a signature; a new command
    // with the same guard only needs adding to this list.
    for (void (Orvelle::*command)() : {&Orvelle::crop_image, &Orvelle::resize_image, &Orvelle::change_dpi,
                                       &Orvelle::convert_format, &Orvelle::show_image_info}) {
        // The harness is shared by all rounds, so without this the count of 1 below would fail
        // from the second command on.
        harness.prompts().calls.clear();
        (window().*command)();
        ASSERT_EQ(harness.prompts().calls.size(), 1u);
        EXPECT_EQ(harness.prompts().calls[0].kind, PromptKind::Warning);
        EXPECT_EQ(harness.prompts().calls[0].title, "Warning");
        EXPECT_EQ(harness.prompts().calls[0].text, "No image loaded");
    }
}

TEST_F(EditCommand, CancelledDialogsChangeNothing) {
    open(30, 20);
    reject_dialog();
    // The rounds share one window, so an undo entry or changed flag left by one cancelled command
    // would also show in the rounds after it.
    for (void (Orvelle::*command)() : {&Orvelle::crop_image, &Orvelle::resize_image, &Orvelle::change_dpi}) {
        (window().*command)();
        EXPECT_TRUE(window().undo_stack.empty());
        EXPECT_FALSE(window().has_unsaved_changes);
        EXPECT_EQ(window().current_image->width(), 30);
    }
}

TEST_F(EditCommand, CropUntouchedKeepsThePictureButMakesAnEntry) {
    open(30, 20);
    accept_with<CropDialog>([](CropDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Crop Image");
        EXPECT_EQ(dialog.crop_info->text(),
                  "Crop Area: 30 x 20 pixels (X: 0, Y: 0) - Original Image Coordinates");
        // The line follows every drag step; the box itself stays the widget's.
        emit dialog.crop_widget->cropChanged(QRect(3, 4, 10, 12));
        EXPECT_EQ(dialog.crop_info->text(),
                  "Crop Area: 10 x 12 pixels (X: 3, Y: 4) - Original Image Coordinates");
    });
    // A copy by value, so the comparison does not depend on what the command does to
    // current_image.
    const imaging::RasterImage before = *window().current_image;
    window().crop_image();
    EXPECT_TRUE(window().current_image->same_pixels(before));
    EXPECT_EQ(window().undo_stack.size(), 1u);
    EXPECT_TRUE(window().has_unsaved_changes);
    // The 10 x 12 rectangle emitted above changed only the line of text. The command cuts by the
    // widget's crop_rect, which still covers the whole 30 x 20 picture.
    EXPECT_EQ(window().status_bar->currentMessage(), "Cropped to 30x20");
}

TEST_F(EditCommand, CropToABoxAndClipRowsBelowThePicture) {
    open(40, 39);
    // Sets the box directly instead of dragging, so the numbers do not depend on the size at which
    // the dialog shows the picture.
    accept_with<CropDialog>([](CropDialog& dialog) { dialog.crop_widget->crop_rect = QRect(5, 6, 10, 7); });
    window().crop_image();
    EXPECT_EQ(window().current_image->width(), 10);
    EXPECT_EQ(window().current_image->height(), 7);
    EXPECT_EQ(window().current_pixmap->size(), QSize(10, 7));
    EXPECT_EQ(window().status_bar->currentMessage(), "Cropped to 10x7");

    // A box one row taller than the picture, as the width-derived factor can
    // give: the message names the size cut.
    open(40, 39);
    // The box ends at row 40 but the picture has 39 rows, so the cut is 39 high and the message
    // must say 39, not the 40 of the box.
    accept_with<CropDialog>([](CropDialog& dialog) { dialog.crop_widget->crop_rect = QRect(0, 0, 40, 40); });
    window().crop_image();
    EXPECT_EQ(window().current_image->height(), 39);
    EXPECT_EQ(window().status_bar->currentMessage(), "Cropped to 40x39");
    // Null means that no override cursor is left on the application's stack, so any the command
    // set has been restored.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The left handle dragged all the way right on a 10 x 10 picture shown many
// times enlarged: the box is one pixel wide, and OK crops to it.
TEST_F(EditCommand, CropToTheNarrowestBoxOfAnEnlargedPicture) {
    open(10, 10);
    harness.prompts().on_dialog = [](QDialog& dialog) {
        // The handle positions are computed from the widget's real size and scale factor, so the
        // dialog has to be shown and laid out before they are read.
        dialog.show();
        CropWidget& widget = *dynamic_cast<CropDialog&>(dialog).crop_widget;
        // The narrowest box a drag allows is 11 display pixels. Above factor 20 that is less than
        // 0.55 of a picture pixel, which would truncate to 0, so the drag really reaches the
        // one-pixel minimum.
        EXPECT_GT(widget.scale_factor, 20.0);
        // The picture is centred in the widget, so half of the spare width is the left margin, and
        // the handle sits halfway down that edge.
        const QPoint left_handle((widget.width() - widget.display_pixmap.width()) / 2, widget.height() / 2);
        QTest::mousePress(&widget, Qt::LeftButton, {}, left_handle);
        // Moving by the widget's full width passes the right edge at any dialog size. The box then
        // stops at the last column, hence X: 9 with a width of 1.
        QTest::mouseMove(&widget, left_handle + QPoint(widget.width(), 0));
        QTest::mouseRelease(&widget, Qt::LeftButton, {}, left_handle + QPoint(widget.width(), 0));
        EXPECT_EQ(dynamic_cast<CropDialog&>(dialog).crop_info->text(),
                  "Crop Area: 1 x 10 pixels (X: 9, Y: 0) - Original Image Coordinates");
        return int(QDialog::Accepted);
    };
    window().crop_image();
    EXPECT_TRUE(criticals().empty());
    EXPECT_EQ(window().current_image->width(), 1);
    EXPECT_EQ(window().current_image->height(), 10);
    EXPECT_EQ(window().status_bar->currentMessage(), "Cropped to 1x10");
}

// The bottom handle of a tall, narrow picture dragged far below it: the box
// may reach rows past the picture, but the dialog's line and the message give
// the 40 x 2000 that is cut.
TEST_F(EditCommand, ABoxPastTheBottomNamesTheSizeCut) {
    open(40, 2000);
    harness.prompts().on_dialog = [](QDialog& dialog) {
        dialog.show();
        auto& crop = dynamic_cast<CropDialog&>(dialog);
        CropWidget& widget = *crop.crop_widget;
        // The spare height is split evenly above and below the picture, so half of it is where the
        // picture starts.
        const int top = (widget.height() - widget.display_pixmap.height()) / 2;
        const QPoint bottom_handle(widget.width() / 2, top + int(2000 * widget.scale_factor));
        const QPoint below = bottom_handle + QPoint(0, widget.height());
        QTest::mousePress(&widget, Qt::LeftButton, {}, bottom_handle);
        QTest::mouseMove(&widget, below);
        QTest::mouseRelease(&widget, Qt::LeftButton, {}, below);
        const QString whole = "Crop Area: 40 x 2000 pixels (X: 0, Y: 0) - Original Image Coordinates";
        EXPECT_EQ(crop.crop_info->text(), whole);
        // Feeds the line a box with 31 rows too many, whatever the drag above produced; the text
        // must still stop at the picture's 2000 rows.
        emit widget.cropChanged(QRect(0, 0, 40, 2031));
        EXPECT_EQ(crop.crop_info->text(), whole);
        // Starts at row 5 and would end at row 2036. Only rows 5 to 1999 exist, so 2000 - 5 = 1995
        // rows are cut.
        widget.crop_rect = QRect(0, 5, 40, 2031);
        return int(QDialog::Accepted);
    };
    window().crop_image();
    EXPECT_EQ(window().current_image->height(), 1995);
    EXPECT_EQ(window().status_bar->currentMessage(), "Cropped to 40x1995");
}

TEST_F(EditCommand, ResizeToExactlyTheSizeEntered) {
    open(30, 20);
    accept_with<ResizeDialog>([](ResizeDialog& dialog) {
        // The dialog starts locked, so this click unlocks it. Locked, the ratio of 1.5 would turn
        // the height of 7 into a width of 10 and overwrite the 45.
        QTest::mouseClick(dialog.lock_check, Qt::LeftButton);
        dialog.width_spin->setValue(45);
        dialog.height_spin->setValue(7);
    });
    window().resize_image();
    EXPECT_EQ(window().current_image->width(), 45);
    EXPECT_EQ(window().current_image->height(), 7);
    EXPECT_EQ(window().current_pixmap->size(), QSize(45, 7));
    EXPECT_EQ(window().undo_stack.size(), 1u);
    EXPECT_EQ(window().status_bar->currentMessage(), "Resized to 45x7");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(EditCommand, ResizeAcceptedWithReturnKeepsTheUntouchedSize) {
    open(640, 427);
    harness.prompts().on_dialog = [](QDialog& dialog) {
        dialog.show();
        QTest::keyClick(dynamic_cast<ResizeDialog&>(dialog).width_spin, Qt::Key_Return);
        // Passes on the dialog's own result instead of a fixed Accepted, so the resize only
        // happens if the Return key really accepted the dialog.
        return dialog.result();
    };
    window().resize_image();
    // Working the height out again from the rounded ratio would give 426.99..., truncated to 426;
    // 427 shows that the untouched value was kept.
    EXPECT_EQ(window().current_image->height(), 427);
    EXPECT_EQ(window().status_bar->currentMessage(), "Resized to 640x427");
}

TEST_F(EditCommand, DpiMetadataWayStoresTheSpinValuesAsIntegers) {
    open(30, 20);
    // A fractional value just below 72: the untouched spin boxes must give 72, where truncation
    // would give 71.
    window().current_image->info()["dpi"] = imaging::NumberPair{71.9836, 71.9836};
    // Clears the flag so that the check for true below can only be met by the command itself.
    window().has_unsaved_changes = false;
    accept_with<DPIDialog>([](DPIDialog&) {});
    // Taken before the command, so that the equality below proves the metadata way keeps the same
    // pixel buffer and does not make a new one.
    const void* pixels = window().current_image->buffer_identity();
    window().change_dpi();
    EXPECT_EQ(window().current_image->info().at("dpi"), imaging::InfoValue(imaging::NumberPair{72, 72}));
    EXPECT_EQ(window().current_image->buffer_identity(), pixels);
    EXPECT_EQ(window().undo_stack.size(), 1u);
    EXPECT_TRUE(window().has_unsaved_changes);
    EXPECT_EQ(window().status_bar->currentMessage(),
              QString::fromUtf8("DPI metadata changed to 72\u00D772 (save file to persist)"));
}

TEST_F(EditCommand, DpiResampleWayKeepsThePrintSize) {
    open(100, 50);
    accept_with<DPIDialog>([](DPIDialog& dialog) {
        QTest::mouseClick(dialog.resample_check, Qt::LeftButton);
        dialog.set_preset(300);
    });
    window().change_dpi();
    // The sizes follow from a starting DPI of 72, rounded to the nearest pixel: 100 * 300 / 72 =
    // 416.67 gives 417, and 50 * 300 / 72 = 208.33 gives 208.
    EXPECT_EQ(window().current_image->width(), 417);
    EXPECT_EQ(window().current_image->height(), 208);
    EXPECT_EQ(window().current_pixmap->size(), QSize(417, 208));
    EXPECT_EQ(window().current_image->info().at("dpi"), imaging::InfoValue(imaging::NumberPair{300, 300}));
    EXPECT_EQ(window().status_bar->currentMessage(),
              QString::fromUtf8("Resampled to 417\u00D7208 at 300\u00D7300 DPI"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(EditCommand, DpiResampleToNoPixelsOrPastTheLimitFailsNamingTheSize) {
    struct Case {
        int width;
        double stored;
        int new_dpi;
        const char* size;
    };
    // The first case rounds to nothing, as 2 * 72 / 300 = 0.48. The second asks for 3000 * 5000 /
    // 1 = 15000000 pixels a side.
    for (const Case& c : {Case{2, 300, 72, "0 x 0"}, Case{3000, 1, 5000, "15000000 x 15000000"}}) {
        open(c.width, c.width);
        window().current_image->info()["dpi"] = imaging::NumberPair{c.stored, c.stored};
        const imaging::RasterImage before = *window().current_image;
        // Capturing by reference is fine here because the dialog runs inside this round's
        // change_dpi(), while c is alive, and the next round installs a new handler.
        accept_with<DPIDialog>([&](DPIDialog& dialog) {
            QTest::mouseClick(dialog.resample_check, Qt::LeftButton);
            dialog.set_preset(c.new_dpi);
        });
        window().change_dpi();
        ASSERT_EQ(criticals().size(), 1u) << c.size;
        EXPECT_EQ(criticals()[0].title, "Error");
        EXPECT_TRUE(criticals()[0].text.startsWith("Failed to change DPI:\n")) << criticals()[0].text.toStdString();
        EXPECT_TRUE(criticals()[0].text.contains(c.size)) << criticals()[0].text.toStdString();
        EXPECT_TRUE(window().current_image->same_pixels(before));
        // The failure does not take the undo entry back, although the picture itself is unchanged.
        EXPECT_FALSE(window().undo_stack.empty());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

// Ctrl+W pressed while the resample starts waits in the window system's
// queue; it must run after the command, never inside it on a freed picture.
TEST_F(EditCommand, DpiResampleLeavesAQueuedCloseForAfterTheCommand) {
    open(100, 50);
    window().show();
    window().activateWindow();
    // A key event only triggers the window's shortcut while the window is active, so the test
    // waits for that before queuing one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    // The native window is there only once the widget has been created on screen, so this has to
    // come after show().
    QWindow* const native = window().windowHandle();
    accept_with<DPIDialog>([native](DPIDialog& dialog) {
        QTest::mouseClick(dialog.resample_check, Qt::LeftButton);
        dialog.set_preset(144);
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
            QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
                native, type, Qt::Key_W, Qt::ControlModifier);
    });
    // The close asks first, and the answer is Yes, whenever it runs.
    harness.prompts().question_replies.push_back(QMessageBox::Yes);
    // A copy, because closing the image empties current_file_path and the comparison needs the old
    // value.
    const QString path = *window().current_file_path;
    window().change_dpi();
    ASSERT_TRUE(window().current_image);
    EXPECT_EQ(window().current_image->width(), 200);
    EXPECT_EQ(window().current_pixmap->size(), QSize(200, 100));
    EXPECT_EQ(window().current_file_path, path);
    EXPECT_EQ(window().undo_stack.size(), 1u);
    EXPECT_EQ(window().undo_stack[0].width(), 100);
    // No question so far means that the queued close has not run yet. Had it run inside the
    // command, the prepared Yes would have let it drop the image.
    EXPECT_TRUE(harness.prompts().calls_of(PromptKind::Question).empty());
    EXPECT_TRUE(criticals().empty());

    // The key was really there: once the command is over, it closes the image.
    QCoreApplication::processEvents();
    EXPECT_EQ(harness.prompts().calls_of(PromptKind::Question).size(), 1u);
    EXPECT_FALSE(window().current_image);
    EXPECT_FALSE(window().current_file_path);
}

QStringList label_texts(const QDialog& dialog) {
    QStringList texts;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) texts << label->text();
    return texts;
}

TEST_F(EditCommand, InfoDialogListsTheRowsAndSurvivesAMissingFile) {
    // 1200 * 768 = 921600, large enough to show the thousands separator in the Total Pixels row.
    open(1200, 768, Mode::LA);
    accept_with<ImageInfoDialog>([](ImageInfoDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Image Information");
        const QStringList texts = label_texts(dialog);
        for (const char* expected : {"Image Details", "Filename:", "picture.png", "Color Mode:", "LA", "Total Pixels:",
                                     "921,600", "Format:", "PNG", "DPI:"})
            EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
        EXPECT_FALSE(texts.contains("JPEG Quality:"));
        // If no label matched, this loop would check nothing; the search for "picture.png" above
        // makes sure that there is one.
        for (const QLabel* label : dialog.findChildren<QLabel*>())
            if (label->text() == "picture.png") {
                EXPECT_EQ(label->textInteractionFlags(), Qt::TextSelectableByMouse);
            }
    });
    window().show_image_info();

    // The image stays loaded in memory while its file is gone, so the dialog has to fill in a
    // placeholder for what it would read from disk, and without an error box.
    std::filesystem::remove(dir / "picture.png");
    accept_with<ImageInfoDialog>(
        [](ImageInfoDialog& dialog) { EXPECT_TRUE(label_texts(dialog).contains("Not available")); });
    window().show_image_info();
    EXPECT_TRUE(criticals().empty());
}

}  // namespace
