// Save and Save As over real files.
#include <QStatusBar>
#include <QTest>
#include <gtest/gtest.h>

#include "imaging/file.h"
#include "tests/support/test_support.h"
#include "tests/support/window_harness.h"

namespace {

using imaging::Mode;
using imaging::RasterImage;
using test_support::PromptKind;
using test_support::qt_path;
using test_support::TempDir;
using test_support::WindowHarness;

// A window showing a picture opened from dir/name.
struct OpenedPicture {
    // Members are built top to bottom and destroyed in reverse, so the folder object exists before
    // the window opens a file in it and outlives that window.
    TempDir dir;
    WindowHarness harness;
    // The sides differ so that a quarter turn shows in the size: 16 by 10 becomes 10 by 16, which
    // later checks read as a width of 10.
    RasterImage picture = test_support::pattern_image(Mode::RGB, 16, 10);

    // The picture goes to disk first and the window then opens that file, so each test starts with
    // an unedited document that has a real path. The extension in name picks the format written.
    explicit OpenedPicture(const std::string& name) {
        imaging::save_image(picture, dir / name);
        harness.open(dir / name);
    }
    Orvelle& window() { return harness.window(); }
};

TEST(SaveImage, WithoutAnImageWarnsAndDoesNothing) {
    WindowHarness harness;
    // Both calls run on a window that has opened nothing, and each must raise its own box, hence
    // the two warnings counted below.
    harness.window().save_image();
    harness.window().save_image_as();
    const auto warnings = harness.prompts().calls_of(PromptKind::Warning);
    ASSERT_EQ(warnings.size(), 2u);
    for (const auto& warning : warnings) {
        EXPECT_EQ(warning.title, "Warning");
        EXPECT_EQ(warning.text, "No image to save");
    }
    // This list holds prompts of every kind. Two warnings out of two calls in all leaves no room
    // for a file dialog from Save As.
    EXPECT_EQ(harness.prompts().calls.size(), 2u) << "no file dialog";
}

TEST(SaveImage, RewritesTheFileAndShowsSavedUntilItExpires) {
    OpenedPicture opened("photo.png");
    Orvelle& window = opened.window();
    // Turning makes the document dirty, so the cleared flag below comes from the save. The title
    // is taken after the turn, because saving is expected to leave that title alone.
    window.rotate_image(90);
    const QString title = window.windowTitle();
    window.save_image();
    EXPECT_FALSE(window.has_unsaved_changes);
    EXPECT_EQ(window.windowTitle(), title);
    EXPECT_EQ(window.status_bar->currentMessage(), "Saved: photo.png");
    // Reads the result back from disk instead of asking the window. PNG is lossless, so the pixels
    // can be compared exactly.
    const RasterImage written = imaging::open_image(opened.dir / "photo.png");
    EXPECT_TRUE(written.same_pixels(*window.current_image));
    EXPECT_EQ(written.width(), 10);

    // Waits for the message's timer as QTRY_COMPARE does, however late a
    // loaded machine fires it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.status_bar->currentMessage().isEmpty(); }, 30'000))
        << window.status_bar->currentMessage().toStdString();
    // An undo after saving leaves the document clean: closing asks nothing.
    window.undo();
    EXPECT_FALSE(window.has_unsaved_changes);
    window.close_image();
    EXPECT_TRUE(opened.harness.prompts().calls_of(PromptKind::Question).empty());
}

TEST(SaveImage, KeepsTheImagesDpi) {
    OpenedPicture opened("dpi.png");
    Orvelle& window = opened.window();
    // The resolution is put straight into the image's own metadata, so the file on disk does not
    // have this value until the save carries it over.
    window.current_image->info()["dpi"] = imaging::NumberPair{300, 300};
    window.save_image();
    const RasterImage written = imaging::open_image(opened.dir / "dpi.png");
    ASSERT_TRUE(written.info().contains("dpi"));
    const auto dpi = std::get<imaging::NumberPair>(written.info().at("dpi"));
    // PNG stores resolution as whole pixels per metre. 300 dpi is 11811.02 per metre, stored as
    // 11811, which reads back as about 299.9994, so an exact comparison would fail.
    EXPECT_NEAR(dpi.first.as_double(), 300, 0.5);
    EXPECT_NEAR(dpi.second.as_double(), 300, 0.5);
}

TEST(SaveImage, KeepsXmpAndPngTextThroughAnEdit) {
    TempDir dir;
    RasterImage picture = test_support::pattern_image(Mode::RGB, 16, 10);
    const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    picture.info()["xmp"] = imaging::Bytes(packet.begin(), packet.end());
    // The two escaped bytes are one UTF-8 character outside Latin-1, the character set of PNG's
    // plain tEXt chunk, so the title survives only if the writer and reader handle international
    // text.
    picture.info()["text:Title"] = std::string("A title \xce\xa9");
    imaging::save_image(picture, dir / "described.png");
    WindowHarness harness;
    harness.open(dir / "described.png");
    harness.window().rotate_image(90);
    harness.window().save_image();
    const RasterImage written = imaging::open_image(dir / "described.png");
    // A width of 10 shows that the turned picture was written. Without this check, a save that
    // left the old file alone would also pass the metadata comparisons below.
    EXPECT_EQ(written.width(), 10);
    EXPECT_EQ(written.info().at("xmp"), picture.info().at("xmp"));
    EXPECT_EQ(written.info().at("text:Title"), picture.info().at("text:Title"));
}

TEST(SaveImage, FailedSaveKeepsTheOldFileAndTheFlag) {
    OpenedPicture opened("keep.jpg");
    Orvelle& window = opened.window();
    const std::vector<std::uint8_t> before = test_support::read_file(opened.dir / "keep.jpg");
    // The edit raises the unsaved flag. The assignment below merely swaps the image, so without
    // this turn the flag check at the end would have nothing to keep.
    window.rotate_image(90);
    // JPEG cannot hold alpha: the encoder refuses, and the box says how to flatten.
    window.current_image = RasterImage(Mode::RGBA, 4, 4);
    window.save_image();
    const auto boxes = opened.harness.prompts().calls_of(PromptKind::Critical);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Error");
    EXPECT_EQ(boxes[0].text.toStdString(),
              "Failed to save image:\ncannot write mode RGBA as JPEG; use Convert Format to flatten it");
    EXPECT_FALSE(boxes[0].wait_cursor);
    // Qt returns null when no override cursor is set, so this fails if the error path leaves a
    // wait cursor behind.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(window.has_unsaved_changes);
    // Compared byte for byte: a refused save must neither truncate nor rewrite the file that was
    // there.
    EXPECT_EQ(test_support::read_file(opened.dir / "keep.jpg"), before);
}

TEST(SaveImageAs, WritesUnderTheNewNameAndRefreshesTheSummary) {
    OpenedPicture opened("start.png");
    Orvelle& window = opened.window();
    window.flip_image("vertical");
    std::filesystem::create_directory(opened.dir / "out");
    // The target lies in another folder than the source, so that the change of last_directory can
    // be seen.
    const std::filesystem::path target = opened.dir / "out" / "copy.png";
    // The harness answers the file dialog from this queue, so the name has to be queued before
    // save_image_as is called.
    opened.harness.prompts().save_names.push_back(qt_path(target));
    window.save_image_as();

    const auto dialogs = opened.harness.prompts().calls_of(PromptKind::SaveFile);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Save Image As");
    // The dialog is offered the current file's full path, not just its folder.
    EXPECT_EQ(dialogs[0].path, qt_path(opened.dir / "start.png"));
    EXPECT_EQ(dialogs[0].filter,
              "PNG (*.png);;JPEG (*.jpg *.jpeg);;GIF (*.gif);;BMP (*.bmp);;TIFF (*.tiff *.tif);;"
              "ICO (*.ico);;ICNS (*.icns);;WebP (*.webp);;All Files (*.*)");
    EXPECT_EQ(window.current_file_path, qt_path(target));
    EXPECT_EQ(window.last_directory, qt_path(opened.dir / "out"));
    EXPECT_FALSE(window.has_unsaved_changes);
    EXPECT_EQ(window.windowTitle(), "copy.png - Orvelle - Keldran");
    EXPECT_EQ(window.status_bar->currentMessage(), "Saved: copy.png");
    EXPECT_TRUE(imaging::open_image(target).same_pixels(*window.current_image));
}

TEST(SaveImageAs, CancelChangesNothing) {
    OpenedPicture opened("start.png");
    Orvelle& window = opened.window();
    const QString folder = window.last_directory;
    opened.harness.prompts().save_names.push_back("");
    window.save_image_as();
    EXPECT_EQ(window.current_file_path, qt_path(opened.dir / "start.png"));
    EXPECT_EQ(window.last_directory, folder);
}

TEST(SaveImageAs, WithoutAnExtensionFailsButTakesThePath) {
    OpenedPicture opened("start.png");
    Orvelle& window = opened.window();
    window.rotate_image(90);
    const QString title = window.windowTitle();
    const std::filesystem::path target = opened.dir / "no-extension";
    opened.harness.prompts().save_names.push_back(qt_path(target));
    window.save_image_as();
    const auto boxes = opened.harness.prompts().calls_of(PromptKind::Critical);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.startsWith("Failed to save image:\n"));
    // The path moves to the refused name although nothing was written, while the title and the
    // unsaved flag stay as they were before the call.
    EXPECT_EQ(window.current_file_path, qt_path(target));
    EXPECT_EQ(window.windowTitle(), title);
    EXPECT_TRUE(window.has_unsaved_changes);
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(SaveImageAs, JpegGetsQuality95AndKeepsTheSourceFormatName) {
    OpenedPicture opened("start.png");
    Orvelle& window = opened.window();
    // The capital extension checks that the format is chosen without regard to case, while the
    // status bar keeps the name's own spelling.
    const std::filesystem::path target = opened.dir / "copy.JPG";
    opened.harness.prompts().save_names.push_back(qt_path(target));
    window.save_image_as();
    ASSERT_TRUE(opened.harness.prompts().calls_of(PromptKind::Critical).empty());
    EXPECT_EQ(window.status_bar->currentMessage(), "Saved: copy.JPG");
    // Replaces the saved message with the summary. It still says PNG, since that part describes
    // the image as it was opened and not the file just written.
    window.update_status();
    EXPECT_EQ(window.status_bar->currentMessage(), "copy.JPG | 16x10 | RGB | PNG | DPI: 72x72");
    const RasterImage written = imaging::open_image(target);
    ASSERT_TRUE(written.info().contains("quality"));
    // JPEG has no header field for quality, so this number depends on what the reader recovers
    // from the file as well as on what the writer used.
    EXPECT_EQ(std::get<std::int64_t>(written.info().at("quality")), 95);
}

TEST(SaveImageAs, RgbaToJpegIsHandedOverUnflattened) {
    TempDir dir;
    imaging::save_image(test_support::pattern_image(Mode::RGBA, 8, 8), dir / "alpha.png");
    WindowHarness harness;
    harness.open(dir / "alpha.png");
    harness.prompts().save_names.push_back(qt_path(dir / "alpha.jpg"));
    harness.window().save_image_as();
    const auto boxes = harness.prompts().calls_of(PromptKind::Critical);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.startsWith("Failed to save image:\n"));
    // The failed save must leave the image in the window with its alpha, not a flattened copy.
    EXPECT_EQ(harness.window().current_image->mode(), Mode::RGBA);
}

}  // namespace
