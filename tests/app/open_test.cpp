// The Open command over real files, including the icon frame passes.
#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>
#include <gtest/gtest.h>

#include <utility>

#include "imaging/file.h"
#include "imaging/input_file.h"
#include "tests/app/icon_files.h"
#include "tests/support/test_support.h"
#include "tests/support/window_harness.h"

namespace {

using imaging::Mode;
using imaging::RasterImage;
using test_support::PromptKind;
using test_support::qt_path;
using test_support::TempDir;
using test_support::WindowHarness;

// Opens `path` and returns what the command printed.
std::string open_printing(WindowHarness& harness, const std::filesystem::path& path) {
    // Standard output is caught rather than passed on because the icon passes report there, frame
    // by frame; gtest allows one capture at a time, so each start is paired with the read below
    // before the next open.
    testing::internal::CaptureStdout();
    harness.open(path);
    return testing::internal::GetCapturedStdout();
}

TEST(OpenImage, AsksWithCaptionFolderAndFilter) {
    WindowHarness harness;
    // The reply is queued first, since open_image() asks for a file name before it returns.
    harness.prompts().open_names.push_back("");
    // Read before the command runs: it is both the folder the dialog must start in and the value
    // that must outlast a cancel.
    const QString before = harness.window().last_directory;
    harness.window().open_image();
    // Fatal on a wrong count, because calls[0] is read right after.
    ASSERT_EQ(harness.prompts().calls.size(), 1u);
    const test_support::PromptCall& call = harness.prompts().calls[0];
    EXPECT_EQ(call.kind, PromptKind::OpenFile);
    EXPECT_EQ(call.parent, &harness.window());
    EXPECT_EQ(call.title, "Open Image");
    EXPECT_EQ(call.path, before);
    EXPECT_EQ(call.filter,
              "Image Files (*.png *.jpg *.jpeg *.gif *.bmp *.tiff *.tif *.ico *.icns *.webp);;"
              "All Files (*.*)");
    // Cancelled: nothing changed, the folder included.
    EXPECT_EQ(harness.window().last_directory, before);
    EXPECT_FALSE(harness.window().current_image);
}

// first.png (30 x 20 RGB) and second.png (9 x 7 RGBA) in one folder.
class OpenTwoFiles : public ::testing::Test {
protected:
    // The members below are built before SetUp runs, so the folder and both pictures exist here.
    // gtest makes a new fixture for each test, so a test may overwrite first.png without the next
    // one seeing it.
    void SetUp() override {
        imaging::save_image(first, dir / "first.png");
        imaging::save_image(second, dir / "second.png");
    }
    TempDir dir;
    // The two pictures differ in size and mode, so a title, status line or pixmap left over from
    // the other file cannot pass for the right one.
    const RasterImage first = test_support::pattern_image(Mode::RGB, 30, 20);
    const RasterImage second = test_support::pattern_image(Mode::RGBA, 9, 7, 2);
};

// Opens one file, edits and saves it, then opens a second. The first half pins what a fresh open
// sets; the second shows that a saved document is replaced without a question and takes its undo
// and redo steps with it.
TEST_F(OpenTwoFiles, ReplacesTheDocumentAndStartsAFreshHistory) {

    WindowHarness harness;
    Orvelle& window = harness.window();
    harness.open(dir / "first.png");
    ASSERT_TRUE(window.current_image);
    // An exact pixel comparison works because PNG is lossless; a JPEG would not come back the
    // same.
    EXPECT_TRUE(window.current_image->same_pixels(first));
    EXPECT_EQ(window.current_file_path, qt_path(dir / "first.png"));
    EXPECT_EQ(window.last_directory, qt_path(dir.path()));
    EXPECT_EQ(window.current_pixmap->size(), QSize(30, 20));
    EXPECT_EQ(window.image_label->pixmap().size(), QSize(30, 20));
    EXPECT_EQ(window.windowTitle(), "first.png - Orvelle - Keldran");
    EXPECT_EQ(window.status_bar->currentMessage(), "first.png | 30x20 | RGB | PNG | DPI: 72x72");
    EXPECT_FALSE(window.has_unsaved_changes);

    // Edited, then saved: nothing is unsaved, so nothing is asked.
    window.rotate_image(90);
    // Two turns and one undo leave one step to undo and one to redo, so both stacks hold something
    // that the second open has to clear.
    window.rotate_image(90);
    window.undo();
    window.save_image();
    ASSERT_FALSE(window.has_unsaved_changes);
    harness.open(dir / "second.png");
    EXPECT_TRUE(harness.prompts().calls_of(PromptKind::Question).empty());
    EXPECT_TRUE(window.current_image->same_pixels(second));
    EXPECT_EQ(window.status_bar->currentMessage(), "second.png | 9x7 | RGBA | PNG | DPI: 72x72");
    // The first file's pictures are gone: undo cannot put one under this name.
    EXPECT_TRUE(window.undo_stack.empty());
    EXPECT_TRUE(window.redo_stack.empty());
    // Undo on an empty stack has to be harmless: it only reports in the status bar.
    window.undo();
    EXPECT_EQ(window.status_bar->currentMessage(), "Nothing to undo");
}

// With unsaved changes, opening another file asks the Close Image question
// once that file has decoded; only Yes lets it replace the picture.
TEST_F(OpenTwoFiles, AsksBeforeReplacingUnsavedChanges) {
    // NoButton is neither Yes nor No. Running it as well shows that the picture is replaced on Yes
    // alone, not on everything except No.
    for (const QMessageBox::StandardButton answer : {QMessageBox::Yes, QMessageBox::No, QMessageBox::NoButton}) {
        // A window of its own for each answer, so a replacement after Yes does not carry over into
        // the No rounds.
        WindowHarness harness;
        Orvelle& window = harness.window();
        harness.open(dir / "first.png");
        window.rotate_image(90);
        window.rotate_image(90);
        window.undo();
        // A copy, not a reference, since the window's picture may be replaced below. It is taken
        // after the edit, so it differs from first.png on disk and a silent reload of that file
        // would show.
        const RasterImage edited = *window.current_image;
        const QString title = window.windowTitle();
        const QString status = window.status_bar->currentMessage();
        // Drops the prompts recorded so far, so that the count below covers the second open alone.
        harness.prompts().calls.clear();

        harness.prompts().question_replies.push_back(answer);
        harness.open(dir / "second.png");
        const auto questions = harness.prompts().calls_of(PromptKind::Question);
        ASSERT_EQ(questions.size(), 1u) << answer;
        EXPECT_EQ(questions[0].parent, &window);
        EXPECT_EQ(questions[0].title, "Close Image");
        EXPECT_EQ(questions[0].text, "Close the current image? Any unsaved changes will be lost.");
        EXPECT_EQ(questions[0].buttons, QMessageBox::Yes | QMessageBox::No);
        // Enter presses the default button, so a careless key press keeps the unsaved work.
        EXPECT_EQ(questions[0].default_button, QMessageBox::No);
        // The wait cursor must be down while the question is up, as the program is then waiting
        // for the user.
        EXPECT_FALSE(questions[0].wait_cursor);

        if (answer == QMessageBox::Yes) {
            EXPECT_TRUE(window.current_image->same_pixels(second));
            EXPECT_EQ(window.current_file_path, qt_path(dir / "second.png"));
            EXPECT_FALSE(window.has_unsaved_changes);
            EXPECT_TRUE(window.undo_stack.empty());
            EXPECT_TRUE(window.redo_stack.empty());
        } else {
            EXPECT_TRUE(window.current_image->same_pixels(edited)) << answer;
            EXPECT_EQ(window.current_file_path, qt_path(dir / "first.png"));
            // 30 x 20 turned twice and undone once stands at a single quarter turn, hence 20 x 30.
            EXPECT_EQ(window.current_pixmap->size(), QSize(20, 30));
            EXPECT_EQ(window.windowTitle(), title);
            EXPECT_EQ(window.status_bar->currentMessage(), status);
            EXPECT_TRUE(window.has_unsaved_changes);
            // The same two turns and one undo as above the question: a refused open must neither
            // clear the history nor add to it.
            EXPECT_EQ(window.undo_stack.size(), 1u);
            EXPECT_EQ(window.redo_stack.size(), 1u);
        }
    }
}

// A file truncated while it is opened: read into memory (small) or mapped
// (from 16 MB, where the pages past the new end are gone). The error box names
// the file, and the picture shown and its unsaved edit stay.
TEST(OpenImage, AFileTruncatedWhileItOpensLeavesTheShownDocument) {
    TempDir dir;
    imaging::save_image(test_support::pattern_image(Mode::RGB, 12, 8), dir / "shown.png");
    // At three bytes a pixel, a side of 700 gives about 1.47 MB and a side of 2500 about 18.75 MB,
    // so the two rounds fall on either side of the 16 MB limit.
    for (const int side : {700, 2500}) {
        SCOPED_TRACE(side);
        const std::filesystem::path cut = dir / ("cut-" + std::to_string(side) + ".bmp");
        imaging::save_image(test_support::pattern_image(Mode::RGB, side, side), cut);
        // The hook is called with the path being read. The comparison spares shown.png, and
        // exchange() returns the old flag, so the cut happens at the first read of this file and
        // not again. The lambda is mutable because it changes its own copy of done.
        imaging::set_input_seam([&cut, done = false](const std::filesystem::path& read) mutable {
            if (read == cut && !std::exchange(done, true)) std::filesystem::resize_file(cut, 1000);
        });

        WindowHarness harness;
        Orvelle& window = harness.window();
        harness.open(dir / "shown.png");
        window.rotate_image(180);
        const RasterImage edited = *window.current_image;
        harness.open(cut);
        // Cleared before the first fatal check, which could leave the test early: the hook refers
        // to cut, which ends with this round, and would otherwise stay set for later tests.
        imaging::set_input_seam({});

        const auto boxes = harness.prompts().calls_of(PromptKind::Critical);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text.toStdString(), "Failed to open image:\ncannot read " + imaging::display_name(cut) +
                                                   ": the file was truncated while it was read");
        EXPECT_TRUE(window.current_image->same_pixels(edited));
        EXPECT_EQ(window.current_file_path, qt_path(dir / "shown.png"));
        EXPECT_TRUE(window.has_unsaved_changes);
        // The half turn is the one step; the failed open adds none and removes none.
        EXPECT_EQ(window.undo_stack.size(), 1u);
    }
}

// Two broken files fail by two routes: the PNG gives an error box, the ICNS a warning with advice.
// Neither may touch the shown document, its history or its title, but the remembered folder does
// move.
TEST(OpenImage, AFileThatCannotBeOpenedLeavesTheShownDocument) {
    TempDir dir;
    const RasterImage shown = test_support::pattern_image(Mode::RGB, 12, 8);
    imaging::save_image(shown, dir / "shown.png");
    // A separate folder, so that a change of last_directory can be told from the folder of
    // shown.png.
    std::filesystem::create_directory(dir / "other");
    test_support::write_file(dir / "other" / "broken.png", {'n', 'o', 'p', 'e'});
    // The mark is right, but only two of the four length bytes follow it, so the file fails after
    // its type is recognised. The capitals in the suffix show that case does not matter.
    test_support::write_file(dir / "other" / "broken.ICNS", {'i', 'c', 'n', 's', 0, 0});

    WindowHarness harness;
    Orvelle& window = harness.window();
    harness.open(dir / "shown.png");
    window.rotate_image(180);
    const QString title = window.windowTitle();
    const QString status = window.status_bar->currentMessage();

    harness.open(dir / "other" / "broken.png");
    auto boxes = harness.prompts().calls_of(PromptKind::Critical);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Error");
    EXPECT_TRUE(boxes[0].text.startsWith("Failed to open image:\n")) << boxes[0].text.toStdString();
    // The reason after the prefix is the library's to word, so the test only asks that there is
    // one.
    EXPECT_GT(boxes[0].text.size(), QString("Failed to open image:\n").size());
    EXPECT_FALSE(boxes[0].wait_cursor);

    harness.open(dir / "other" / "broken.ICNS");
    // The list of calls was not cleared, so it still holds the PNG's error box; picking by kind
    // leaves just the ICNS warning.
    const auto warnings = harness.prompts().calls_of(PromptKind::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, "ICNS Format Error");
    EXPECT_FALSE(warnings[0].wait_cursor);
    const QStringList lines = warnings[0].text.split('\n');
    // split() keeps empty parts, so the blank line counts as one of the five. The check is fatal
    // because the lines are indexed next.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[0].startsWith("Error opening ICNS file: "));
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "ICNS support is built into the Orvelle imaging library but may have limitations.");
    EXPECT_EQ(lines[3], "Try converting the ICNS to PNG first with another tool, or ensure your");
    EXPECT_EQ(lines[4], "Orvelle imaging library is up to date (in the source folder: git pull && make install).");

    // Unsaved changes, yet nothing was asked: the files did not decode.
    EXPECT_TRUE(harness.prompts().calls_of(PromptKind::Question).empty());
    EXPECT_EQ(window.current_file_path, qt_path(dir / "shown.png"));
    EXPECT_EQ(window.current_image->width(), 12);
    EXPECT_EQ(window.windowTitle(), title);
    EXPECT_EQ(window.status_bar->currentMessage(), status);
    EXPECT_TRUE(window.has_unsaved_changes);
    EXPECT_EQ(window.undo_stack.size(), 1u);
    // The folder follows the choice made in the dialog, not the success of the decode, unlike a
    // cancelled dialog, which leaves it alone.
    EXPECT_EQ(window.last_directory, qt_path(dir / "other"));

    // A later Save still writes the shown picture to its own file.
    window.save_image();
    // Read back from disk, so this shows that the edit reached shown.png and that neither broken
    // file became the save target.
    const RasterImage written = imaging::open_image(dir / "shown.png");
    EXPECT_TRUE(written.same_pixels(*window.current_image));
}

TEST(OpenImage, OpensEveryFormatTheLibraryWrites) {
    const struct {
        const char* file;
        const char* format;
        Mode mode;
        QSize size;
    } cases[] = {
        {"a.png", "PNG", Mode::RGBA, {40, 30}}, {"a.jpg", "JPEG", Mode::RGB, {40, 30}},
        {"a.gif", "GIF", Mode::RGB, {40, 30}},  {"a.bmp", "BMP", Mode::RGB, {40, 30}},
        {"a.tif", "TIFF", Mode::RGB, {40, 30}}, {"a.webp", "WEBP", Mode::RGB, {40, 30}},
        // Icon encoders write square sets; the windows show their largest.
        {"a.ico", "ICO", Mode::RGBA, {48, 48}}, {"a.icns", "ICNS", Mode::RGBA, {1024, 1024}},
    };
    for (const auto& c : cases) {
        // A missing codec counts as a failure but does not end the test, so the remaining formats
        // are still tried.
        const imaging::Codec* codec = imaging::codec_by_name(c.format);
        if (!codec || !codec->write || !codec->open) {
            ADD_FAILURE() << c.format << " codec missing";
            continue;
        }
        TempDir dir;
        imaging::save_image(test_support::pattern_image(c.mode, c.size.width(), c.size.height()),
                            dir / c.file);
        WindowHarness harness;
        QStringList messages;
        // Connected before the open, because an icon's pass message replaces the summary and
        // currentMessage() would show the last one alone.
        QObject::connect(harness.window().status_bar, &QStatusBar::messageChanged,
                         [&](const QString& message) { messages << message; });
        open_printing(harness, dir / c.file);
        // An ICNS that fails gives a warning box instead; the check of current_image below covers
        // that case, as the window starts without a picture.
        EXPECT_TRUE(harness.prompts().calls_of(PromptKind::Critical).empty()) << c.file;
        const Orvelle& window = harness.window();
        ASSERT_TRUE(window.current_image) << c.file;
        EXPECT_TRUE(window.current_pixmap) << c.file;
        // The summary line; an icon's pass message follows it.
        const QStringList summaries = messages.filter(QString(c.file) + " | ");
        ASSERT_EQ(summaries.size(), 1) << c.file;
        const QStringList fields = summaries[0].split(" | ");
        // Name, size, mode, format and DPI. The mode is not compared below.
        ASSERT_EQ(fields.size(), 5) << c.file;
        EXPECT_EQ(fields[0], c.file);
        EXPECT_EQ(fields[3], c.format);
        // The ICNS is written from a 1024 x 1024 picture but opens at its 512 x 512 frame; the
        // other formats open at the size they were given.
        const QSize expected = QString(c.format) == "ICNS" ? QSize(512, 512) : c.size;
        EXPECT_EQ(fields[1], QStringLiteral("%1x%2").arg(expected.width()).arg(expected.height()))
            << c.file;
    }
}

TEST(OpenImage, IcoOpensAtItsLargestFrame) {
    // Both frames of equal-area.ico cover 32768 pixels. The expected one is the wider and also the
    // later, so this case pins the result without telling which of the two settles a tie.
    const struct {
        const char* name;
        std::vector<icon_files::Size> sizes;
        QSize chosen;
    } cases[] = {
        {"four.ICO", {{16, 16}, {32, 32}, {48, 48}, {256, 256}}, {256, 256}},
        {"equal-area.ico", {{128, 256}, {256, 128}}, {256, 128}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // write_ico stores a side of 256 as 0 in the directory, so the sizes chosen and printed
        // are right only if 256 is recovered from it or from the PNG.
        icon_files::write_ico(dir / c.name, c.sizes);
        WindowHarness harness;
        QStringList messages;
        QObject::connect(harness.window().status_bar, &QStatusBar::messageChanged,
                         [&](const QString& message) { messages << message; });
        const std::string out = open_printing(harness, dir / c.name);
        EXPECT_EQ(messages.back(), QStringLiteral("Loaded ICO - found %1 sizes, using largest: %2x%3")
                                       .arg(c.sizes.size())
                                       .arg(c.chosen.width())
                                       .arg(c.chosen.height()))
            << messages.join(" / ").toStdString();
        const Orvelle& window = harness.window();
        ASSERT_TRUE(window.current_image) << c.name;
        EXPECT_EQ(QSize(window.current_image->width(), window.current_image->height()), c.chosen);
        std::string expected;
        // The sizes are reported in the order they are stored, before the line with the choice.
        for (const auto& size : c.sizes)
            expected += "Found ICO size: (" + std::to_string(size.width) + ", " +
                        std::to_string(size.height) + ")\n";
        expected += "Loaded ICO - using largest size: (" + std::to_string(c.chosen.width()) + ", " +
                    std::to_string(c.chosen.height()) + ")\n";
        EXPECT_EQ(out, expected);
        // The pass's own message comes after the summary, so it stays up for its time.
        ASSERT_GE(messages.size(), 2);
        EXPECT_TRUE(messages[messages.size() - 2].startsWith(QString(c.name) + " | "));
        EXPECT_EQ(window.status_bar->currentMessage(), messages.back());
        // The label shows a scaled preview, while current_image keeps its full size: 256 wide is
        // drawn at 128.
        EXPECT_EQ(window.image_label->pixmap().width(), 128);
    }
}

// The suffix, not the content, starts the ICO pass: PNG bytes under an .ico name are decoded as a
// picture with a single size, then reported and previewed like an icon.
TEST(OpenImage, IcoPassRunsOnAPngNamedIco) {
    TempDir dir;
    imaging::save_image(test_support::pattern_image(Mode::RGB, 40, 30), dir / "real.png");
    std::filesystem::copy_file(dir / "real.png", dir / "fake.ico");
    WindowHarness harness;
    const std::string out = open_printing(harness, dir / "fake.ico");
    EXPECT_EQ(out, "Found ICO size: (40, 30)\nLoaded ICO - using largest size: (40, 30)\n");
    // The preview also enlarges: 40 x 30 times 3.2 is 128 x 96, with the proportions kept.
    EXPECT_EQ(harness.window().image_label->pixmap().size(), QSize(128, 96));
}

TEST(OpenImage, IcnsOpensAtTheBestRankedOfTwentyFrames) {
    const struct {
        const char* name;
        std::vector<icon_files::Size> sizes;
        // An index rather than a size, because the printed line names the frame by its number.
        std::size_t chosen;
    } cases[] = {
        {"sizes.icns", {{16, 16}, {128, 128}, {256, 256}, {512, 512}, {1024, 1024}}, 3},
        {"capped.Icns", {{1024, 1024}, {600, 600}}, 1},
        {"only-1024.icns", {{1024, 1024}}, 0},
        {"non-square.icns", {{64, 32}, {96, 48}}, 0},
    };
    // The largest frame does not simply win: 512 x 512 is taken over 1024 x 1024, and so is 600 x
    // 600. A lone 1024 x 1024 is still accepted, and of the two non-square frames the first is
    // taken although the second is larger.
    for (const auto& c : cases) {
        TempDir dir;
        icon_files::write_icns(dir / c.name, c.sizes);
        WindowHarness harness;
        const std::string out = open_printing(harness, dir / c.name);
        const Orvelle& window = harness.window();
        ASSERT_TRUE(window.current_image) << c.name;
        const icon_files::Size chosen = c.sizes[c.chosen];
        EXPECT_EQ(window.current_image->width(), chosen.width) << c.name;
        EXPECT_EQ(window.current_image->height(), chosen.height) << c.name;
        const auto text = [](icon_files::Size s) {
            return "(" + std::to_string(s.width) + ", " + std::to_string(s.height) + ")";
        };
        // The initial load reports frame 0, before any choice: capped.Icns prints 1024 x 1024 here
        // and 600 x 600 in its last line.
        std::string expected = "ICNS initial load: " + text(c.sizes[0]) + "\n";
        for (std::size_t n = 0; n < c.sizes.size(); ++n)
            expected += "  Frame " + std::to_string(n) + ": " + text(c.sizes[n]) + "\n";
        expected += "Selected ICNS frame " + std::to_string(c.chosen) + " at " + text(chosen) + "\n";
        EXPECT_EQ(out, expected);
    }
}

TEST(OpenImage, IcnsStatusNamesTheFrameAndTheCap) {
    // The pass's message follows the summary line and stays for its 5 seconds.
    TempDir dir;
    icon_files::write_icns(dir / "capped.icns", {{1024, 1024}, {600, 600}});
    WindowHarness harness;
    QStringList messages;
    bool waiting_while_working = false;
    QObject::connect(harness.window().status_bar, &QStatusBar::messageChanged,
                     [&](const QString& message) {
                         messages << message;
                         // Each message overwrites the flag, so it ends with the state at the last
                         // one, the pass's own. overrideCursor() is null when none is set, so it
                         // is tested before its shape is read.
                         waiting_while_working = QApplication::overrideCursor() &&
                                                 QApplication::overrideCursor()->shape() == Qt::WaitCursor;
                     });
    open_printing(harness, dir / "capped.icns");
    EXPECT_TRUE(waiting_while_working);
    // Override cursors stack, so null here means that each one set during the open was taken off
    // again.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(harness.prompts().calls[0].wait_cursor) << "not around the file dialog";
    ASSERT_GE(messages.size(), 2);
    // The summary already gives the chosen 600 x 600, not the 1024 x 1024 of the first load.
    EXPECT_EQ(messages[messages.size() - 2], "capped.icns | 600x600 | RGBA | ICNS | DPI: 72x72");
    EXPECT_EQ(messages.back(), "Loaded ICNS - selected 600x600 from 2 frames (display capped at 512px)");
    EXPECT_EQ(harness.window().status_bar->currentMessage(), messages.back());
}

TEST(OpenImage, IcnsConsidersOnlyTheFirstTwentyFrames) {
    TempDir dir;
    // These take the numbers 0 to 19, so the frame added next is the twenty-first.
    std::vector<icon_files::Size> sizes(20, {16, 16});
    sizes.push_back({512, 512});  // frame 20, the best rank, past the limit
    icon_files::write_icns(dir / "many.icns", sizes);
    WindowHarness harness;
    const std::string out = open_printing(harness, dir / "many.icns");
    EXPECT_NE(out.find("  Frame 19: (16, 16)\n"), std::string::npos);
    EXPECT_EQ(out.find("  Frame 20"), std::string::npos);
    // All twenty candidates are equal, and the tie goes to the first.
    EXPECT_NE(out.find("Selected ICNS frame 0 at (16, 16)\n"), std::string::npos);
    EXPECT_EQ(harness.window().current_image->width(), 16);
}

}  // namespace
