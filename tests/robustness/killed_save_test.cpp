// orvelle-cli killed (SIGKILL) just before each system call of a save of a
// 2.4 MB picture, for every call the save makes, onto a file with one name
// and with two. Every time, every name holds the old picture or the new one,
// whole. A file with one name may be left with the new file beside it, whole
// under a hidden name. A file with several names may be left with the backup
// of its old bytes beside it, which then holds them whole, and the next save
// puts them back before it does anything else, even when it then fails.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "imaging/error.h"
#include "imaging/file.h"
#include "robustness/write_failures.h"
#include "support/run_command.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
namespace io = imaging::write_calls;

namespace {

using robustness::LinkedFile;

constexpr int kKilled = 128 + 9;  // the shell's status for a child killed by SIGKILL
constexpr std::uint64_t kMostCalls = 100;

imaging::RasterImage old_picture() { return test_support::pattern_image(imaging::Mode::RGB, 600, 600, 1); }
imaging::RasterImage new_picture() { return test_support::pattern_image(imaging::Mode::RGB, 1000, 800, 2); }

// The message of a save of the new picture onto `target` that finds no room
// to grow the file (empty when it succeeded).
std::string save_without_room_to_grow(const LinkedFile& target) {
    try {
        robustness::InjectedFault no_room({io::Call::Fallocate, 1, ENOSPC});
        imaging::save_image(new_picture(), target.path());
    } catch (const imaging::Error& e) {
        return e.what();
    }
    return "";
}

class KilledSave : public testing::TestWithParam<int> {};

}  // namespace

TEST_P(KilledSave, LeavesTheOldPictureOrTheNewOneUnderEveryName) {
    const int links = GetParam();
    const test_support::TempDir dir;
    const auto old_bytes = imaging::encode_image(old_picture(), "bmp");
    const fs::path source = dir / "source.bmp";
    imaging::save_image(new_picture(), source);
    const fs::path folder = dir / "pictures";
    const std::string convert = test_support::shell_quoted(ORVELLE_CLI) + " convert " +
                                test_support::shell_quoted(source.string()) + " ";

    fs::create_directory(folder);
    const fs::path expected = folder / "expected.bmp";
    ASSERT_EQ(test_support::run_command(convert + test_support::shell_quoted(expected.string())).status, 0);
    const auto new_bytes = test_support::read_file(expected);
    fs::remove(expected);

    int kept_backups = 0;
    bool finished = false;
    for (std::uint64_t k = 1; k <= kMostCalls && !finished; ++k) {
        SCOPED_TRACE("killed before call " + std::to_string(k));
        fs::remove_all(folder);
        fs::create_directory(folder);
        const LinkedFile target(folder, links, old_bytes);
        const auto entries = robustness::folder_entries(folder);
        const auto result = test_support::run_command("ORVELLE_IO_FAULT=any:" + std::to_string(k) + ":kill " +
                                                      convert + test_support::shell_quoted(target.path().string()));
        if (result.status == 0) {
            finished = true;
            EXPECT_TRUE(target.every_name_holds(new_bytes));
            EXPECT_FALSE(fs::exists(target.backup()));
            continue;
        }
        ASSERT_EQ(result.status, kKilled) << result.output;
        if (!fs::exists(target.backup())) {
            EXPECT_TRUE(target.every_name_holds(old_bytes) || target.every_name_holds(new_bytes));
            // Between the new file's hidden name and its rename over the old
            // one, a kill leaves it whole under that name.
            for (const std::string& left : robustness::folder_entries(folder)) {
                if (std::find(entries.begin(), entries.end(), left) == entries.end()) {
                    EXPECT_EQ(test_support::read_file(folder / left), new_bytes) << left;
                }
            }
            continue;
        }
        ++kept_backups;
        EXPECT_EQ(robustness::folder_entries(folder).size(), entries.size() + 1) << "more than the backup was left";
        EXPECT_EQ(test_support::read_file(target.backup()), old_bytes);
        // The next save puts the old bytes back first, even one that fails.
        const std::string message = save_without_room_to_grow(target);
        EXPECT_NE(message.find("No space left on device"), std::string::npos) << message;
        EXPECT_TRUE(target.every_name_holds(old_bytes));
        EXPECT_FALSE(fs::exists(target.backup()));
    }
    EXPECT_TRUE(finished) << "the save made more than " << kMostCalls << " calls";
    // Only a file with several names is rewritten in place, and the sweep
    // reaches the rewrite.
    if (links > 1) {
        EXPECT_GT(kept_backups, 0);
    } else {
        EXPECT_EQ(kept_backups, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Links, KilledSave, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "_links"; });

// A file in the backup's place that neither the saver nor the file's owner
// made is not taken for one: what someone else put there never reaches the
// file.
TEST(LeftBackup, OfSomeoneElseIsNeverPutBack) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to leave a file of another user";
    const test_support::TempDir dir;
    const auto old_bytes = imaging::encode_image(test_support::pattern_image(imaging::Mode::RGB, 8, 8), "bmp");
    const LinkedFile target(dir.path(), 2, old_bytes);
    test_support::write_file(target.backup(), {'n', 'o', 't', ' ', 'a', ' ', 'b', 'a', 'c', 'k', 'u', 'p'});
    ASSERT_EQ(::chown(target.backup().c_str(), 65534, 65534), 0);
    const std::string message = save_without_room_to_grow(target);
    EXPECT_NE(message.find("No space left on device"), std::string::npos) << message;
    EXPECT_TRUE(target.every_name_holds(old_bytes));
}
