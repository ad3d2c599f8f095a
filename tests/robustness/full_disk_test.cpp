// A save onto a real full disk, a 2 MB tmpfs: through orvelle-cli convert and
// through the library save the window uses. A picture that does not fit
// fails with "No space left on device" and leaves every name of the old file
// as it was, nothing beside it and the space as free as before; one that fits
// reaches every name.
#include <gtest/gtest.h>

#include <tuple>

#include "imaging/error.h"
#include "imaging/file.h"
#include "robustness/write_failures.h"
#include "support/run_command.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

using robustness::LinkedFile;

struct FullDiskCase {
    const char* name;
    int links;
    int new_width;  // of an RGB BMP 500 pixels high: 1500 bytes a pixel column
    bool fits;
};
// The old file is a 30 kB BMP. A 1 MB one fits beside it, and in it, but not
// both with the old bytes kept; one file of 2.5 MB fits nowhere.
const FullDiskCase kCases[] = {
    {"one_link_larger_than_the_disk", 1, 1700, false},
    {"two_links_larger_than_what_is_free_twice", 2, 700, false},
    {"two_links_that_fit", 2, 300, true},
};

enum class Saver { Cli, Library };

class FullDisk : public testing::TestWithParam<std::tuple<FullDiskCase, Saver>> {};

// The message of a save of `source`'s picture to `target` by `saver`; empty on success.
std::string save(Saver saver, const fs::path& source, const fs::path& target) {
    if (saver == Saver::Cli) {
        const auto result = test_support::run_command(test_support::shell_quoted(ORVELLE_CLI) + " convert " +
                                                      test_support::shell_quoted(source.string()) + " " +
                                                      test_support::shell_quoted(target.string()));
        return result.status == 0 ? "" : result.output;
    }
    try {
        imaging::save_image(imaging::open_image(source), target);
    } catch (const imaging::Error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST_P(FullDisk, KeepsEveryNameWholeAndGivesTheSpaceBack) {
    const auto& [c, saver] = GetParam();
    const test_support::TempDir dir;
    const fs::path disk = dir / "disk";
    fs::create_directory(disk);
    const robustness::SmallFileSystem small(disk, "2m");
    if (!small.available()) GTEST_SKIP() << "no 2 MB file system here: " << small.why_not();

    const auto old_bytes = imaging::encode_image(test_support::pattern_image(imaging::Mode::RGB, 100, 100), "bmp");
    const auto new_bytes =
        imaging::encode_image(test_support::pattern_image(imaging::Mode::RGB, c.new_width, 500, 2), "bmp");
    test_support::write_file(dir / "source.bmp", new_bytes);
    const LinkedFile target(disk, c.links, old_bytes);
    const auto entries = robustness::folder_entries(disk);
    const std::uint64_t free_before = small.free_bytes();

    const std::string message = save(saver, dir / "source.bmp", target.path());
    if (c.fits) {
        EXPECT_EQ(message, "");
        EXPECT_TRUE(target.every_name_holds(new_bytes));
    } else {
        EXPECT_NE(message.find("No space left on device"), std::string::npos) << message;
        EXPECT_TRUE(target.every_name_holds(old_bytes));
        EXPECT_EQ(small.free_bytes(), free_before) << "space still held after the failed save";
    }
    EXPECT_EQ(robustness::folder_entries(disk), entries) << "a temporary or backup was left";
}

INSTANTIATE_TEST_SUITE_P(Tmpfs, FullDisk,
                         testing::Combine(testing::ValuesIn(kCases), testing::Values(Saver::Cli, Saver::Library)),
                         [](const testing::TestParamInfo<std::tuple<FullDiskCase, Saver>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Saver::Cli ? "_cli" : "_library");
                         });
