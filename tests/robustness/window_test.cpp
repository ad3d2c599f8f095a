// The window over hostile input and failing disks: every corpus file either
// shows or ends in the open error box, and the window goes on working; a save
// or conversion that cannot be written shows the cause and loses nothing.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QStatusBar>

#include "dialogs/convert_dialog.h"
#include "imaging/file.h"
#include "imaging/ops/transform.h"
#include "robustness/write_failures.h"
#include "support/test_support.h"
#include "support/window_harness.h"

namespace fs = std::filesystem;
using test_support::PromptKind;
using test_support::qt_path;

namespace {

// Directory iteration has no specified order; sorting makes each run open the files in the same
// sequence, which matters because one window is reused for them all.
std::vector<fs::path> every_corpus_file() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(test_support::corpus_dir()))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

TEST(WindowOverCorpus, EveryFileShowsOrEndsInTheOpenErrorBox) {
    REQUIRE_CORPUS();
    test_support::WindowHarness harness;
    Orvelle& window = harness.window();
    for (const fs::path& file : every_corpus_file()) {
        // Each file must be judged by its own prompts, not by those left from the file before.
        harness.prompts().calls.clear();
        harness.open(file);
        const auto boxes = harness.prompts().calls;
        // The path is compared because a picture from an earlier file could still be on view after
        // a refused open. The pixmap is tested before its width is read, and the width must match
        // the decoded image, so a stale pixmap of another width does not count as shown.
        const bool shown = window.current_file_path == qt_path(file) && window.current_pixmap &&
                           window.current_pixmap->width() == window.current_image->width();
        if (shown) continue;
        // Two recorded calls are expected, the last being the box that is examined. A fatal
        // assertion is used since back() on an empty list would be undefined.
        ASSERT_EQ(boxes.size(), 2u) << file << ": neither shown nor refused with a box";
        const test_support::PromptCall& box = boxes.back();
        const bool open_error = box.kind == PromptKind::Critical && box.title == "Error" &&
                                box.text.startsWith("Failed to open image:\n");
        // ICNS files have a warning of their own, which counts as a refusal just as the general
        // error box does.
        const bool icns_error = box.kind == PromptKind::Warning && box.title == "ICNS Format Error";
        EXPECT_TRUE(open_error || icns_error) << file << ": " << box.title.toStdString() << " / "
                                              << box.text.toStdString();
    }

    // The window still works: open a good file, rotate it, save it. Each step
    // is checked before the next, and the corpus picture still open is closed
    // first, so that a failing step can never save over a corpus file.
    window.close_image();
    ASSERT_FALSE(window.current_image);
    test_support::TempDir temp;
    const fs::path good = temp / "good.png";
    // The sides differ, so a quarter turn must change the size from 30 x 20 to 20 x 30.
    const imaging::RasterImage picture = test_support::pattern_image(imaging::Mode::RGB, 30, 20);
    imaging::save_image(picture, good);
    harness.prompts().calls.clear();
    harness.open(good);
    ASSERT_TRUE(harness.prompts().calls_of(PromptKind::Critical).empty());
    ASSERT_EQ(window.current_file_path, qt_path(good));
    window.rotate_image(90);
    ASSERT_TRUE(window.has_unsaved_changes);
    window.save_image();
    EXPECT_TRUE(harness.prompts().calls_of(PromptKind::Critical).empty());
    // The file is read back from disk and compared with a rotation of the picture in memory. PNG
    // is lossless, so the pixels must match exactly; this also pins rotate_image(90) to clockwise.
    EXPECT_TRUE(imaging::open_image(good).same_pixels(imaging::rotate90_cw(picture)));
}

namespace {

enum class Command { Save, SaveAs, Convert };
// MissingFolder is brought about by the path that destination() returns; the other two are
// conditions the test sets up around the command.
enum class Cause { ReadOnlyFolder, MissingFolder, FileSizeLimit };

struct FailedWriteCase {
    const char* name;
    Command command;
    Cause cause;
};

// Holds a window with an unsaved rotation over a saved picture, plus a record of the file and
// folder from before the command, so that each test can tell whether a failed write changed
// anything.
class WindowFailedWrites : public testing::TestWithParam<FailedWriteCase> {
protected:
    // The order matters: the bytes and folder entries are recorded before the window touches the
    // file, the rotation then gives it a change to lose, and the prompts are cleared last so that
    // only the command's own boxes are counted. The picture must encode to more than 16 KiB, or
    // the file size limit would not stop the write.
    void SetUp() override {
        folder_ = temp_.path() / "pictures";
        fs::create_directory(folder_);
        target_ = folder_ / "picture.png";
        imaging::save_image(test_support::pattern_image(imaging::Mode::RGB, 200, 200), target_);
        before_ = test_support::read_file(target_);
        entries_ = robustness::folder_entries(folder_);
        harness_.open(target_);
        harness_.window().rotate_image(90);
        harness_.prompts().calls.clear();
    }

    // The path the command writes to: the document's own for Save.
    fs::path destination() const {
        // "absent" is never created, so the write has no folder to go into. For the other causes
        // the commands aim at the existing picture, which makes the later comparison of its bytes
        // meaningful.
        if (GetParam().cause == Cause::MissingFolder) return folder_ / "absent" / "picture.png";
        return target_;
    }

    // Answers to the prompts are put in place before each command is called, because the command
    // asks for them while it runs.
    void run_command() {
        auto& prompts = harness_.prompts();
        switch (GetParam().command) {
            case Command::Save:
                harness_.window().save_image();
                break;
            case Command::SaveAs:
                prompts.save_names.push_back(qt_path(destination()));
                harness_.window().save_image_as();
                break;
            case Command::Convert:
                prompts.on_dialog = [](QDialog& dialog) {
                    // The cast to a reference throws std::bad_cast if some other dialog appears,
                    // so a wrong dialog is not silently accepted.
                    dynamic_cast<ConvertDialog&>(dialog).format_combo->setCurrentText("PNG");
                    return int(QDialog::Accepted);
                };
                prompts.save_names.push_back(qt_path(destination()));
                harness_.window().convert_format();
                break;
        }
    }

    // Members are destroyed in reverse order, so the window in harness_ goes before the temp_
    // folder that holds its open file. Keep temp_ declared first.
    test_support::TempDir temp_;
    test_support::WindowHarness harness_;
    fs::path folder_, target_;
    std::vector<std::uint8_t> before_;
    std::vector<std::string> entries_;
};

}  // namespace

TEST_P(WindowFailedWrites, ShowTheCauseAndLoseNothing) {
    if (GetParam().cause == Cause::ReadOnlyFolder) {
        // The guard is confined to this branch, so the checks below run after it has been
        // destroyed. The same holds for the size limit.
        robustness::ReadOnlyFolder read_only(folder_);
        if (!read_only.available()) {
            GTEST_SKIP() << "cannot make a read-only folder on this machine";
        }
        run_command();
    } else if (GetParam().cause == Cause::FileSizeLimit) {
        robustness::FileSizeLimit limit(16 * 1024);
        run_command();
    } else {
        run_command();
    }
    const auto boxes = harness_.prompts().calls_of(PromptKind::Critical);
    // Exactly one box: none would hide the failure, and a second would report it twice. The
    // assertion is fatal because boxes[0] is read next.
    ASSERT_EQ(boxes.size(), 1u) << "the failed write showed no error box";
    EXPECT_EQ(boxes[0].title, "Error");
    const char* first_line = GetParam().command == Command::Convert ? "Failed to convert image:\n"
                                                                     : "Failed to save image:\n";
    EXPECT_TRUE(boxes[0].text.startsWith(first_line)) << boxes[0].text.toStdString();
    // The first line names the command that failed; this looks for the cause that has to follow
    // it.
    EXPECT_TRUE(boxes[0].text.contains("cannot write")) << boxes[0].text.toStdString();
    EXPECT_EQ(test_support::read_file(target_), before_);
    // The same entries as before means no temporary file was left behind and, in the
    // missing-folder cases, that "absent" was not created.
    EXPECT_EQ(robustness::folder_entries(folder_), entries_);
    // The rotation must still count as unsaved, or the window would treat a change that never
    // reached the disk as saved.
    EXPECT_TRUE(harness_.window().has_unsaved_changes);
}

// Save has no missing-folder row because it asks for no path: destination() is used only by Save
// As and Convert. That leaves eight of the nine combinations.
INSTANTIATE_TEST_SUITE_P(
    Commands, WindowFailedWrites,
    testing::Values(FailedWriteCase{"save_read_only", Command::Save, Cause::ReadOnlyFolder},
                    FailedWriteCase{"save_size_limit", Command::Save, Cause::FileSizeLimit},
                    FailedWriteCase{"save_as_read_only", Command::SaveAs, Cause::ReadOnlyFolder},
                    FailedWriteCase{"save_as_missing_folder", Command::SaveAs, Cause::MissingFolder},
                    FailedWriteCase{"save_as_size_limit", Command::SaveAs, Cause::FileSizeLimit},
                    FailedWriteCase{"convert_read_only", Command::Convert, Cause::ReadOnlyFolder},
                    FailedWriteCase{"convert_missing_folder", Command::Convert, Cause::MissingFolder},
                    FailedWriteCase{"convert_size_limit", Command::Convert, Cause::FileSizeLimit}),
    [](const testing::TestParamInfo<FailedWriteCase>& info) { return std::string(info.param.name); });
