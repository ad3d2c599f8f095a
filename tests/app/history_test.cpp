// Undo, redo, rotation and flipping on the working image.
#include <QStatusBar>
#include <gtest/gtest.h>

#include <functional>

#include "imaging/ops/transform.h"
#include "tests/support/test_support.h"
#include "tests/support/window_harness.h"

namespace {

using imaging::Mode;
using imaging::RasterImage;
using test_support::PromptKind;
using test_support::WindowHarness;

// Puts an unsaved in-memory picture into a fresh window for each test and records what the status
// bar says. The sides differ, 300 by 200, so a quarter turn can be told from a half turn by size
// alone. The tests drive the window through its public commands and compare the result with the
// untouched start image.
class History : public ::testing::Test {
protected:
    void SetUp() override {
        // The display is updated before the recorder is connected, so the first summary is not in
        // messages and each test begins with an empty list.
        window().current_image = start;
        window().current_file_path = "/pictures/pattern.png";
        window().update_display_from_current_image();
        // Every message the status bar shows, in order.
        QObject::connect(window().status_bar, &QStatusBar::messageChanged,
                         [this](const QString& message) { messages << message; });
    }
    Orvelle& window() { return harness.window(); }
    // Dereferences the current image, so it may be called only while one is open.
    const RasterImage& current() { return *window().current_image; }

    WindowHarness harness;
    RasterImage start = test_support::pattern_image(Mode::RGB, 300, 200);
    QStringList messages;
};

// Each of the four commands has to warn once and then stop. The checks on the stack and the
// unsaved flag show that the guard comes before any history is recorded.
TEST(HistoryGuards, EditsWithoutAnImageWarn) {
    WindowHarness harness;
    Orvelle& window = harness.window();
    window.undo();
    window.redo();
    window.rotate_image(90);
    window.flip_image("horizontal");
    const auto warnings = harness.prompts().calls_of(PromptKind::Warning);
    ASSERT_EQ(warnings.size(), 4u);
    for (const auto& warning : warnings) {
        EXPECT_EQ(warning.title, "Warning");
        EXPECT_EQ(warning.text, "No image loaded");
    }
    EXPECT_TRUE(window.undo_stack.empty());
    EXPECT_FALSE(window.has_unsaved_changes);
}

TEST_F(History, RotationsSwapTheSidesAndComeBackExactly) {
    const struct {
        int degrees;
        int width;
        int height;
    } cases[] = {{90, 200, 300}, {-90, 200, 300}, {180, 300, 200}};
    for (const auto& c : cases) {
        // Starts each case from the same picture, so the sizes do not depend on the turns before.
        window().current_image = start;
        window().rotate_image(c.degrees);
        EXPECT_EQ(current().width(), c.width) << c.degrees;
        EXPECT_EQ(current().height(), c.height) << c.degrees;
        EXPECT_EQ(window().status_bar->currentMessage(),
                  QString::fromUtf16(u"Rotated %1\u00B0").arg(c.degrees));
    }
    window().current_image = start;
    // Four quarter turns add up to 360 degrees and must give back the exact pixels.
    for (int i = 0; i < 4; ++i) window().rotate_image(90);
    EXPECT_TRUE(current().same_pixels(start));
    window().rotate_image(90);
    // Pins the direction. Sizes and round trips would look the same if 90 turned
    // counter-clockwise, so one turn is compared with the imaging function itself.
    EXPECT_TRUE(current().same_pixels(imaging::rotate90_cw(start)));
    window().rotate_image(-90);
    EXPECT_TRUE(current().same_pixels(start));
}

TEST_F(History, RotateShowsItsMessageAfterTheSummary) {
    window().rotate_image(-90);
    ASSERT_GE(messages.size(), 2);
    // The last two messages are compared from the end, so earlier ones do not matter. The summary
    // already has the swapped sides, which shows that the display was refreshed before the rotate
    // message replaced it.
    EXPECT_EQ(messages[messages.size() - 2], "pattern.png | 200x300 | RGB | Unknown | DPI: 72x72");
    EXPECT_EQ(messages.back(), QString::fromUtf16(u"Rotated -90\u00B0"));
    EXPECT_EQ(window().windowTitle(), "pattern.png - Orvelle - Keldran");
    EXPECT_TRUE(window().has_unsaved_changes);
    EXPECT_EQ(window().current_pixmap->size(), QSize(200, 300));
}

TEST_F(History, FlipsMirrorAndShowTheirMessageAfterTheSummary) {
    const QString summary = "pattern.png | 300x200 | RGB | Unknown | DPI: 72x72";
    const auto flip = [this](const char* direction) {
        // Something else first, so that the refresh's summary shows as a change.
        window().status_bar->showMessage("before");
        // Cleared after the placeholder is shown, so the list holds just what the flip posts.
        messages.clear();
        window().flip_image(direction);
    };
    flip("horizontal");
    EXPECT_TRUE(current().same_pixels(imaging::mirror_left_right(start)));
    EXPECT_EQ(messages, QStringList({summary, "Flipped horizontally"}));
    flip("horizontal");
    EXPECT_TRUE(current().same_pixels(start));
    flip("vertical");
    // The two horizontal flips cancelled out, so the vertical one can be compared with start
    // directly.
    EXPECT_TRUE(current().same_pixels(imaging::mirror_top_bottom(start)));
    EXPECT_EQ(messages, QStringList({summary, "Flipped vertically"}));
    // Each flip adds an entry, even the second, which only restored the earlier pixels.
    EXPECT_EQ(window().undo_stack.size(), 3u);
}

TEST_F(History, UndoAndRedoStepBetweenStates) {
    window().rotate_image(90);
    // Keeps the rotated picture for the check after redo, since undo replaces the current image.
    const RasterImage rotated = current();
    window().undo();
    EXPECT_TRUE(current().same_pixels(start));
    EXPECT_EQ(window().status_bar->currentMessage(), "Undo");
    EXPECT_EQ(window().current_pixmap->size(), QSize(300, 200));
    // One edit gives one entry, and undo and redo only move it between the stacks, so the sum
    // stays at 1.
    EXPECT_EQ(window().undo_stack.size() + window().redo_stack.size(), 1u);
    window().redo();
    EXPECT_TRUE(current().same_pixels(rotated));
    EXPECT_EQ(window().status_bar->currentMessage(), "Redo");
    EXPECT_EQ(window().undo_stack.size() + window().redo_stack.size(), 1u);
    window().redo();
    EXPECT_EQ(window().status_bar->currentMessage(), "Nothing to redo");

    // A new edit after an undo drops what could be redone.
    window().undo();
    // Traced as undo/redo counts: 1/0 before the undo, 0/1 after it, and 1/0 after the flip, which
    // adds its own entry and empties the redo side.
    window().flip_image("vertical");
    EXPECT_TRUE(window().redo_stack.empty());
    window().redo();
    EXPECT_EQ(window().status_bar->currentMessage(), "Nothing to redo");
}

TEST_F(History, KeepsTwentyStepsAndSharesPixels) {
    std::vector<RasterImage> states = {start};
    // Each edit records the picture it starts from, so 21 edits offer states[0] to states[20].
    // With room for 20 the oldest is dropped, leaving states[1] to states[20].
    for (int edit = 0; edit < 21; ++edit) {
        window().rotate_image(edit % 2 ? 90 : 180);
        states.push_back(current());
    }
    EXPECT_EQ(window().undo_stack.size(), 20u);
    // An entry is the image it was taken from, not a second copy of its pixels.
    EXPECT_EQ(window().undo_stack.back().buffer_identity(), states[20].buffer_identity());
    // Walks back from the newest entry: the first undo brings states[20], the twentieth states[1].
    for (int step = 20; step >= 1; --step) {
        window().undo();
        EXPECT_EQ(window().status_bar->currentMessage(), "Undo");
        EXPECT_TRUE(current().same_pixels(states[std::size_t(step)])) << step;
    }
    // The dropped states[0] is out of reach, so one more undo changes nothing but the message.
    window().undo();
    EXPECT_EQ(window().status_bar->currentMessage(), "Nothing to undo");
    EXPECT_TRUE(current().same_pixels(states[1]));
    EXPECT_EQ(window().redo_stack.size(), 20u);
}

// The picture goes on the undo stack before the transform is tried, so a failure leaves one entry
// equal to the current image and the unsaved flag set.
TEST_F(History, AFailedEditKeepsItsHistoryEntry) {
    const struct {
        const char* line;
        std::function<void(Orvelle&)> edit;
    } cases[] = {
        {"Failed to rotate image:\n", [](Orvelle& w) { w.rotate_image(90); }},
        {"Failed to flip image:\n", [](Orvelle& w) { w.flip_image("vertical"); }},
    };
    for (const auto& c : cases) {
        WindowHarness fresh;
        Orvelle& window = fresh.window();
        // Set without a display update, so the status bar still says Ready and any message from
        // the failed edit would show.
        window.current_image = start;
        window.current_file_path = "pattern.png";
        {
            // The history copy shares pixels; the transformed image cannot be made.
            const test_support::ScopedPixelLimit limit(1000);
            // The result would need 300 x 200 = 60000 pixels against a limit of 1000. The limit
            // ends with the block, before the checks.
            c.edit(window);
        }
        const auto boxes = fresh.prompts().calls_of(PromptKind::Critical);
        ASSERT_EQ(boxes.size(), 1u) << c.line;
        EXPECT_EQ(boxes[0].title, "Error");
        EXPECT_TRUE(boxes[0].text.startsWith(c.line)) << boxes[0].text.toStdString();
        // Longer than the heading line alone, so some reason must follow it.
        EXPECT_GT(boxes[0].text.size(), QString(c.line).size());
        // The box must not come up under the wait cursor, and no override may be left over
        // afterwards.
        EXPECT_FALSE(boxes[0].wait_cursor);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_TRUE(window.current_image->same_pixels(start));
        ASSERT_EQ(window.undo_stack.size(), 1u);
        EXPECT_TRUE(window.undo_stack.back().same_pixels(start));
        EXPECT_TRUE(window.redo_stack.empty());
        EXPECT_TRUE(window.has_unsaved_changes);
        EXPECT_EQ(window.status_bar->currentMessage(), "Ready") << "a failed edit posts no message";
    }
}

}  // namespace
