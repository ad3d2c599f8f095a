// orvelle-cli under address-space caps (RLIMIT_AS, set in the child by the
// shell's ulimit): whatever the cap, every command exits 0 or 1 with its
// message, never by a signal (an abort on a double free, a crash on memory
// that could not be had). The sanitizer builds reserve terabytes of address
// space for their shadow memory, so only the optimised build runs this.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imaging/file.h"
#include "support/run_command.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::shell_quoted;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A 24-megapixel photograph-sized picture and two smaller ones in other
// formats, so that each decoder and encoder meets the caps at a different
// point of its work.
struct Input {
    const char* name;
    int width, height;
};
constexpr Input kInputs[] = {{"big.png", 6000, 4000}, {"medium.jpg", 3000, 2000}, {"medium.tif", 2000, 1500}};

// From below what the program needs to start up to above what a 24 MP
// conversion needs, in KiB as ulimit takes them.
constexpr int kCapsKib[] = {40000, 80000, 120000, 160000, 240000, 400000};

const std::vector<std::string> kCommands = {
    "info IN",
    "rgba IN >/dev/null",
    "convert IN --out-dir out --format jpeg",
    "convert IN out/x.png --rotate 90",
    "convert IN out/x.webp --resize 50%",
};

std::string with_input(std::string command, const fs::path& input) {
    command.replace(command.find("IN"), 2, shell_quoted(input.string()));
    return command;
}

TEST(CliUnderMemoryCaps, NoCommandEndsByASignal) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers need the address space the caps take away";
    test_support::TempDir dir;
    for (const Input& input : kInputs) {
        imaging::save_image(test_support::pattern_image(imaging::Mode::RGB, input.width, input.height),
                            dir / input.name);
    }
    int runs = 0, failures = 0;
    for (const Input& input : kInputs)
        for (const std::string& command : kCommands)
            for (const int cap : kCapsKib) {
                const std::string line = with_input(command, dir / input.name);
                SCOPED_TRACE("ulimit -v " + std::to_string(cap) + "; orvelle-cli " + line);
                fs::remove_all(dir / "out");
                fs::create_directory(dir / "out");
                const test_support::CommandResult result =
                    test_support::run_command("cd " + shell_quoted(dir.path().string()) + " && ulimit -v " +
                                              std::to_string(cap) + " && exec " + shell_quoted(ORVELLE_CLI) + " " +
                                              line);
                ++runs;
                ASSERT_TRUE(result.status == 0 || result.status == 1)
                    << "exit status " << result.status << " (-1: ended by a signal)\n" << result.output;
                if (result.status == 1) {
                    ++failures;
                    EXPECT_THAT(result.output, testing::HasSubstr("orvelle-cli: error: ")) << result.output;
                }
            }
    // The caps straddle what the commands need: some runs fail, some finish.
    EXPECT_GT(failures, 0);
    EXPECT_LT(failures, runs);
}

}  // namespace
