// orvelle-cli under address-space caps (RLIMIT_AS, set in the child by the
// shell's ulimit): whatever the cap, every command exits 0 or 1 with its
// message, never by a signal (an abort on a double free, a crash on memory
// that could not be had). The sanitizer builds reserve terabytes of address
// space for their shadow memory, so only the optimised build runs this.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/file.h"
#include "support/run_command.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::shell_quoted;

// A 24-megapixel photograph-sized picture and two smaller ones in other
// formats, so that each decoder and encoder meets the caps at a different
// point of its work.
struct Input {
    const char* name;
    int width, height;
};
constexpr Input kInputs[] = {{"big.png", 6000, 4000}, {"medium.jpg", 3000, 2000}, {"medium.tif", 2000, 1500}};

// Each command runs under caps just below the least it finishes within (in
// KiB, as ulimit takes them), found to kStepKib: that is where it runs out of
// address space late in its work (an encoder's output growing, the file being
// written), wherever the machine's thread count puts it. The caps on the way
// there take it apart earlier.
constexpr int kLastCapKib = 8 << 20;
constexpr int kStepKib = 2 << 10;
constexpr int kCapsBelow = 16;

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

test_support::CommandResult run_capped(const fs::path& dir, const std::string& line, int cap_kib) {
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    return test_support::run_command("cd " + shell_quoted(dir.string()) + " && ulimit -v " + std::to_string(cap_kib) +
                                     " && exec " + shell_quoted(ORVELLE_CLI) + " " + line);
}

void expect_exit_not_signal(const test_support::CommandResult& result) {
    ASSERT_TRUE(result.status == 0 || result.status == 1)
        << "exit status " << result.status << " (-1: ended by a signal)\n" << result.output;
    if (result.status == 1) {
        EXPECT_THAT(result.output, testing::HasSubstr("orvelle-cli: error: ")) << result.output;
    }
}

// The least cap from `floor` on, to kStepKib, under which `finishes` (true
// from some cap on) is true: doubling from `floor`, then halving the gap.
template <class Finishes>
int least_cap(int floor, const Finishes& finishes) {
    int enough = floor;
    while (enough < kLastCapKib && !finishes(enough)) enough *= 2;
    EXPECT_LT(enough, kLastCapKib) << "never finished";
    for (int short_of = std::max(enough / 2, floor); enough - short_of > kStepKib;) {
        const int middle = short_of + (enough - short_of) / 2;
        (finishes(middle) ? enough : short_of) = middle;
    }
    return enough;
}

TEST(CliUnderMemoryCaps, NoCommandEndsByASignal) {
    if (test_support::kSanitized) GTEST_SKIP() << "the sanitizers need the address space the caps take away";
    test_support::TempDir dir;
    // Below this the loader cannot map the program's libraries (exit 127).
    const int start_up = least_cap(kStepKib, [&](int cap) { return run_capped(dir.path(), "--version", cap).status == 0; });
    for (const Input& input : kInputs) {
        imaging::save_image(test_support::pattern_image(imaging::Mode::RGB, input.width, input.height),
                            dir / input.name);
    }
    for (const Input& input : kInputs)
        for (const std::string& command : kCommands) {
            const std::string line = with_input(command, dir / input.name);
            SCOPED_TRACE("orvelle-cli " + line);
            const auto finishes = [&](int cap) {
                SCOPED_TRACE("ulimit -v " + std::to_string(cap));
                const test_support::CommandResult result = run_capped(dir.path(), line, cap);
                expect_exit_not_signal(result);
                return result.status == 0;
            };
            const int enough = least_cap(start_up, finishes);
            for (int k = 1; k <= kCapsBelow && enough - k * kStepKib >= start_up; ++k)
                (void)finishes(enough - k * kStepKib);
        }
}

}  // namespace
