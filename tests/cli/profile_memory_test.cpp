// A picture's ICC profile is held once on its way through orvelle-cli, not
// once more by each step (the taken-out frame, the edit, the preparation,
// a reader left open while the encoder runs): a tiny picture with a large
// profile stays within the profile's size plus twice the decoded picture
// plus 256 MiB, measured as the child's peak resident set. The sanitizer
// builds' shadow memory would make the figure meaningless, so only the
// optimised build runs this.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "imaging/file.h"
#include "support/run_command.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::shell_quoted;

constexpr std::size_t kProfileBytes = std::size_t(96) << 20;
constexpr int kWidth = 64, kHeight = 48;

// The peak resident set of `command` (run in `dir`), in bytes, from GNU time.
std::size_t peak_bytes(const fs::path& dir, const std::string& command) {
    const test_support::CommandResult result = test_support::run_command(
        "cd " + shell_quoted(dir.string()) + " && /usr/bin/time -f 'peak %M' " + shell_quoted(ORVELLE_CLI) + " " +
        command + " 2>&1 >/dev/null");
    EXPECT_EQ(result.status, 0) << result.output;
    const std::size_t at = result.output.rfind("peak ");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no peak in: " << result.output;
        return 0;
    }
    return std::stoull(result.output.substr(at + 5)) * 1024;
}

TEST(ProfileMemory, ALargeProfileIsHeldOnceOnItsWay) {
    if (test_support::kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory is counted in the resident set";
    ASSERT_TRUE(test_support::program_present("/usr/bin/time")) << "GNU time (scripts/install-deps --test)";
    test_support::TempDir dir;
    imaging::RasterImage picture = test_support::pattern_image(imaging::Mode::RGB, kWidth, kHeight);
    picture.info()["icc_profile"] = imaging::Bytes(kProfileBytes, 7);
    picture.info()["dpi"] = imaging::NumberPair{300, 300};
    imaging::save_image(picture, dir / "in.tif");
    const std::size_t decoded = std::size_t(kWidth) * kHeight * 3;
    const std::size_t bound = kProfileBytes + 2 * decoded + (std::size_t(256) << 20);
    for (const char* command : {"info in.tif", "rgba in.tif", "convert in.tif out.tif", "convert in.tif out.png",
                                "convert in.tif out.webp", "convert in.tif out.bmp", "convert in.tif out.tif --format tiff",
                                "convert in.tif out.tif --rotate 90"}) {
        SCOPED_TRACE(command);
        EXPECT_LE(peak_bytes(dir.path(), command), bound);
    }
    // Edits make a new picture, not a new profile: each costs no more than
    // the plain conversion plus slack far below another copy of the profile.
    const std::size_t plain = peak_bytes(dir.path(), "convert in.tif out.tif");
    for (const char* edit : {"--rotate 90", "--rotate 180", "--flip horizontal", "--crop 0,0,32,32", "--resize 50%"}) {
        SCOPED_TRACE(edit);
        EXPECT_LE(peak_bytes(dir.path(), std::string("convert in.tif out.tif ") + edit), plain + kProfileBytes / 4);
    }
}

}  // namespace
