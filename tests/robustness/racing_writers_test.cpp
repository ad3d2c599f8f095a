// Saves onto the same file with two names at once take turns. Two
// orvelle-cli processes converting different pictures onto it both succeed,
// and every name holds one picture or the other, whole, with nothing left
// beside them; a save started while another holds the file waits for it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "imaging/file.h"
#include "robustness/write_failures.h"
#include "support/run_command.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

TEST(RacingWriters, TakeTurnsOnAFileWithTwoNames) {
    const test_support::TempDir dir;
    const std::string cli = test_support::shell_quoted(ORVELLE_CLI);
    // Large enough that each rewrite takes several writes.
    std::vector<std::uint8_t> pictures[2];
    for (unsigned seed : {0u, 1u}) {
        const fs::path source = dir / ("source-" + std::to_string(seed) + ".bmp");
        imaging::save_image(test_support::pattern_image(imaging::Mode::RGB, 1000, 800, seed + 3), source);
        const fs::path expected = dir / ("expected-" + std::to_string(seed) + ".bmp");
        ASSERT_EQ(test_support::run_command(cli + " convert " + test_support::shell_quoted(source.string()) + " " +
                                            test_support::shell_quoted(expected.string()))
                      .status,
                  0);
        pictures[seed] = test_support::read_file(expected);
    }
    const fs::path folder = dir / "pictures";
    fs::create_directory(folder);
    const auto old_bytes = imaging::encode_image(test_support::pattern_image(imaging::Mode::RGB, 8, 8), "bmp");
    const robustness::LinkedFile target(folder, 2, old_bytes);
    const auto entries = robustness::folder_entries(folder);
    const std::string out = test_support::shell_quoted(target.path().string());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto result = test_support::run_command(
            "(" + cli + " convert " + test_support::shell_quoted((dir / "source-0.bmp").string()) + " " + out +
            "; echo first=$?) & (" + cli + " convert " + test_support::shell_quoted((dir / "source-1.bmp").string()) +
            " " + out + "; echo second=$?) & wait");
        EXPECT_NE(result.output.find("first=0"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("second=0"), std::string::npos) << result.output;
        EXPECT_TRUE(target.every_name_holds(pictures[0]) || target.every_name_holds(pictures[1]));
        EXPECT_EQ(robustness::folder_entries(folder), entries) << "a temporary or backup was left";
    }
}

namespace {

// Whether a process waits for a flock on the file with inode `inode`.
bool someone_waits_for(ino_t inode) {
    std::ifstream locks("/proc/locks");
    const std::string file = ":" + std::to_string(inode) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("-> FLOCK") != std::string::npos && line.find(file) != std::string::npos) return true;
    return false;
}

}  // namespace

// The test holds the file as a save in progress would; orvelle-cli started
// meanwhile waits, touching nothing, and writes once the file is let go.
TEST(RacingWriters, ASecondSaveWaitsForTheFirst) {
    const test_support::TempDir dir;
    const fs::path source = dir / "source.bmp";
    imaging::save_image(test_support::pattern_image(imaging::Mode::RGB, 64, 64, 5), source);
    const auto old_bytes = imaging::encode_image(test_support::pattern_image(imaging::Mode::RGB, 8, 8), "bmp");
    const robustness::LinkedFile target(dir.path(), 2, old_bytes);
    const int held = ::open(target.path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    struct stat status {};
    ::fstat(held, &status);

    const pid_t writer = ::fork();
    if (writer == 0) {
        ::execl(ORVELLE_CLI, "orvelle-cli", "convert", source.c_str(), target.path().c_str(), nullptr);
        ::_exit(127);
    }
    bool waited = false;
    int exit_status = 0;
    while (!waited && ::waitpid(writer, &exit_status, WNOHANG) == 0) {
        waited = someone_waits_for(status.st_ino);
        if (!waited) ::usleep(1000);
    }
    EXPECT_TRUE(waited) << "the second save did not wait for the first";
    EXPECT_TRUE(target.every_name_holds(old_bytes));
    ::close(held);
    if (waited) ::waitpid(writer, &exit_status, 0);
    ASSERT_TRUE(WIFEXITED(exit_status));
    EXPECT_EQ(WEXITSTATUS(exit_status), 0);
    EXPECT_TRUE(target.every_name_holds(imaging::encode_image(imaging::open_image(source), "bmp")));
}
