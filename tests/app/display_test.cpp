// The display copy and the Close Image command.
#include "app/display_pixmap.h"

#include <QLabel>
#include <QStatusBar>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/test_support.h"
#include "tests/support/window_harness.h"

namespace {

using imaging::Mode;
using imaging::RasterImage;
using test_support::PromptKind;
using test_support::WindowHarness;

// Goes through a QImage because QPixmap gives no access to single pixels. The whole pixmap is
// converted on each call, which suits the 5x3 pixmaps here; the mode test below converts once and
// reads many times instead.
QColor pixel(const QPixmap& pixmap, int x, int y) { return pixmap.toImage().pixelColor(x, y); }

// Makes a uniform picture, four bytes per pixel in the order red, green, blue, alpha: the pixel at
// x = 2 fills row[8] to row[11]. With a single colour throughout, every pixel must come out the
// same, so one expected value serves the whole pixmap.
RasterImage filled_rgba(int width, int height, std::uint8_t grey, std::uint8_t alpha) {
    RasterImage image(Mode::RGBA, width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image.mutable_row(y);
        for (int x = 0; x < width; ++x) {
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = grey;
            row[4 * x + 3] = alpha;
        }
    }
    return image;
}

// The pictures are black, so the result is just the white that shows through: 255 - alpha. Alpha
// 128 therefore has to give 127, and the two extremes give plain white and plain black.
TEST(DisplayPixmap, AlphaIsCompositedOntoWhite) {
    // A QPixmap needs a running QGuiApplication, so this has to come before the first conversion.
    test_support::qt_app();
    const struct {
        const char* name;
        std::uint8_t alpha;
        int expected;
    } cases[] = {
        {"transparent", 0, 255},
        // round((0 * 128 + 255 * 127) / 255)
        {"half over black", 128, 127},
        {"opaque black", 255, 0},
    };
    for (const auto& c : cases) {
        const QPixmap pixmap = make_display_pixmap(filled_rgba(5, 3, 0, c.alpha));
        // Stops here on a wrong size, since the loops below would otherwise read outside the
        // pixmap.
        ASSERT_EQ(pixmap.size(), QSize(5, 3)) << c.name;
        // The blend has to be baked into the pixels. A pixmap that still carried alpha would take
        // on whatever colour lies behind the label.
        EXPECT_FALSE(pixmap.hasAlpha()) << c.name;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(pixel(pixmap, x, y), QColor(c.expected, c.expected, c.expected)) << c.name;
    }
}

// Every mode's colours reach the pixmap at their own pixel: odd widths make
// rows whose length is no multiple of 4, which shear without an explicit
// bytes-per-line.
TEST(DisplayPixmap, ModesAreShownInTheirColoursWithoutShear) {
    test_support::qt_app();
    for (const Mode mode : {Mode::RGB, Mode::L, Mode::P, Mode::LA}) {
        // The widths 3, 5 and 1 give rows of 9, 15 and 3 bytes in RGB, 3, 5 and 1 in L and P, and
        // 6, 10 and 2 in LA. The heights above 1 matter as well, because a wrong stride shows only
        // from the second row on.
        for (const QSize size : {QSize(3, 2), QSize(5, 7), QSize(1, 1)}) {
            const RasterImage image = test_support::pattern_image(mode, size.width(), size.height());
            const QPixmap pixmap = make_display_pixmap(image);
            ASSERT_EQ(pixmap.size(), size);
            const QImage shown = pixmap.toImage();
            for (int y = 0; y < size.height(); ++y) {
                const std::uint8_t* row = image.const_row(y);
                for (int x = 0; x < size.width(); ++x) {
                    QColor expected;
                    switch (mode) {
                        case Mode::RGB: expected = QColor(row[3 * x], row[3 * x + 1], row[3 * x + 2]); break;
                        case Mode::L: expected = QColor(row[x], row[x], row[x]); break;
                        // Compares with the grey byte alone and skips the alpha at row[2 * x + 1],
                        // so this holds only for pixels whose alpha leaves the grey as it is when
                        // laid over white.
                        case Mode::LA: expected = QColor(row[2 * x], row[2 * x], row[2 * x]); break;
                        // Palette mode: the row byte is an index into a flat table of three bytes
                        // per colour, so index 2 reads palette bytes 6, 7 and 8.
                        default: {
                            const auto& palette = image.palette();
                            const std::size_t i = 3 * std::size_t(row[x]);
                            expected = QColor(palette[i], palette[i + 1], palette[i + 2]);
                        }
                    }
                    EXPECT_EQ(shown.pixelColor(x, y), expected)
                        << imaging::mode_name(mode) << " at " << x << "," << y;
                }
            }
        }
    }
}

// Grey 10 with alpha 0 is the telling input: flattening in place would turn every pixel white and
// could drop the alpha channel, so either change would show against the copy taken beforehand.
TEST(DisplayPixmap, LeavesTheImageAlone) {
    test_support::qt_app();
    const RasterImage image = filled_rgba(4, 4, 10, 0);
    const RasterImage before = image;
    make_display_pixmap(image);
    EXPECT_EQ(image.mode(), Mode::RGBA);
    EXPECT_TRUE(image.same_pixels(before));
}

// The window showing a picture opened from /pictures, with one edit in its history.
void show_edited_picture(Orvelle& window) {
    // Sets the members directly instead of going through the open command, so no file has to
    // exist. The image and path must be in place before the display update, and save_to_history
    // needs the image it is to record.
    window.current_image = test_support::pattern_image(Mode::RGB, 6, 4);
    window.current_file_path = "/pictures/open.png";
    window.last_directory = "/pictures";
    window.update_display_from_current_image();
    window.save_to_history();
}

class CloseImage : public ::testing::Test {
protected:
    // Leaves one entry on each stack: the helper's save and the one here make two undo entries,
    // and undo moves one across to redo. AnswerNoKeepsEverything relies on this 1 and 1 to see
    // that neither stack is touched.
    void SetUp() override {
        Orvelle& window = harness.window();
        show_edited_picture(window);
        window.save_to_history();
        window.undo();
    }
    WindowHarness harness;
};

TEST(CloseImageCommand, WithoutAnImageDoesNothing) {
    WindowHarness empty;
    empty.window().close_image();
    EXPECT_TRUE(empty.prompts().calls.empty());
    EXPECT_EQ(empty.window().status_bar->currentMessage(), "Ready");
}

TEST_F(CloseImage, AnswerNoKeepsEverything) {
    Orvelle& window = harness.window();
    // The reply is queued before the command runs, because close_image asks its question and needs
    // the answer within the call.
    harness.prompts().question_replies.push_back(QMessageBox::No);
    window.close_image();
    const auto questions = harness.prompts().calls_of(PromptKind::Question);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, "Close Image");
    EXPECT_EQ(questions[0].text, "Close the current image? Any unsaved changes will be lost.");
    EXPECT_EQ(questions[0].buttons, QMessageBox::Yes | QMessageBox::No);
    // With No as the default, pressing Enter without reading keeps the picture.
    EXPECT_EQ(questions[0].default_button, QMessageBox::No);
    EXPECT_TRUE(window.current_image);
    EXPECT_TRUE(window.current_pixmap);
    EXPECT_FALSE(window.image_label->pixmap().isNull());
    EXPECT_EQ(window.undo_stack.size(), 1u);
    EXPECT_EQ(window.redo_stack.size(), 1u);
    EXPECT_TRUE(window.has_unsaved_changes);
}

TEST(CloseImageCommand, AnswerYesOrACleanDocumentClosesAndForgetsTheHistory) {
    for (const bool unsaved : {true, false}) {
        WindowHarness fresh;
        Orvelle& window = fresh.window();
        show_edited_picture(window);
        // Overrides the flag after the helper's save_to_history, so the second round has a clean
        // document that still has an undo entry to forget.
        window.has_unsaved_changes = unsaved;
        if (unsaved) fresh.prompts().question_replies.push_back(QMessageBox::Yes);
        window.close_image();
        // The clean round queues no reply and expects no question at all.
        EXPECT_EQ(fresh.prompts().calls_of(PromptKind::Question).size(), unsaved ? 1u : 0u);
        EXPECT_FALSE(window.current_image);
        EXPECT_FALSE(window.current_file_path);
        EXPECT_FALSE(window.current_pixmap);
        EXPECT_TRUE(window.image_label->pixmap().isNull());
        EXPECT_EQ(window.image_label->text(), "No image loaded");
        EXPECT_EQ(window.image_label->styleSheet(), "QLabel { color: #888888; font-size: 16px; }");
        EXPECT_EQ(window.windowTitle(), "Orvelle - Keldran");
        EXPECT_EQ(window.status_bar->currentMessage(), "Ready");
        EXPECT_TRUE(window.undo_stack.empty());
        EXPECT_TRUE(window.redo_stack.empty());
        EXPECT_FALSE(window.has_unsaved_changes);
        EXPECT_EQ(window.last_directory, "/pictures");

        // Goes through the commands as well as the stacks: after closing, both must answer with
        // the no-image warning instead of bringing the picture back.
        window.undo();
        window.redo();
        const auto warnings = fresh.prompts().calls_of(PromptKind::Warning);
        ASSERT_EQ(warnings.size(), 2u);
        EXPECT_EQ(warnings[1].text, "No image loaded");
    }
}

TEST(DisplayUpdate, AFailedBuildPrintsALineAndKeepsThePreviousView) {
    WindowHarness harness;
    Orvelle& window = harness.window();
    window.current_image = test_support::pattern_image(Mode::RGB, 6, 4);
    window.current_file_path = "shown.png";
    window.update_display_from_current_image();
    const QString summary = window.status_bar->currentMessage();

    // Built before the limit is set: its 64 pixels are over the limit of 10, so it could not be
    // made inside the block.
    const RasterImage edited = test_support::pattern_image(Mode::L, 8, 8);
    window.current_image = edited;
    testing::internal::CaptureStdout();
    {
        const test_support::ScopedPixelLimit limit(10);  // the RGB copy of the grey image cannot be made
        window.update_display_from_current_image();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 can match only at the start, so this is a starts-with test.
    EXPECT_EQ(out.rfind("Display update error: ", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    // The edit itself survives; only the view lags behind, with the 8x8 image current while the
    // 6x4 pixmap and its summary stay on show.
    EXPECT_TRUE(window.current_image->same_pixels(edited));
    EXPECT_EQ(window.current_pixmap->size(), QSize(6, 4));
    EXPECT_EQ(window.status_bar->currentMessage(), summary);
    EXPECT_TRUE(harness.prompts().calls.empty());
}

}  // namespace
