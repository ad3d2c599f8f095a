// New files get 0666 less the umask from the kernel, and writing never
// changes the process umask, which every thread shares: a batch of many new
// files on several threads under umask 077 makes every one of them 0600.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "imaging/file.h"
#include "support/run_command.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 300;

// The umask as /proc tells it: reading it so changes nothing.
std::string umask_seen() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0) return line;
    return "";
}

}  // namespace

TEST(NewFileModes, ABatchOnSeveralThreadsUnderUmask077MakesOnly0600Files) {
    const test_support::TempDir dir;
    imaging::save_image(test_support::pattern_image(imaging::Mode::RGB, 4, 4), dir / "source.png");
    fs::create_directory(dir / "in");
    fs::create_directory(dir / "out");
    std::string inputs;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "in/" + std::to_string(i) + ".png";
        fs::create_symlink(dir / "source.png", dir / name);
        inputs += " " + name;
    }
    const auto result = test_support::run_command("cd " + test_support::shell_quoted(dir.path().string()) +
                                                  " && umask 077 && " + test_support::shell_quoted(ORVELLE_CLI) +
                                                  " convert" + inputs + " --out-dir out --jobs 4 --quiet");
    ASSERT_EQ(result.status, 0) << result.output;
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir / "out")) {
        ++files;
        struct stat status {};
        ::stat(entry.path().c_str(), &status);
        EXPECT_EQ(status.st_mode & 07777, 0600u) << entry.path();
    }
    EXPECT_EQ(files, kFiles);
}

// Another thread reading the umask all through a run of saves of new files
// never sees it change.
TEST(NewFileModes, SavingLeavesTheProcessUmaskAlone) {
    const test_support::TempDir dir;
    const mode_t saved = ::umask(027);
    const std::string expected = umask_seen();
    std::atomic<bool> saving = true;
    std::atomic<int> changes = 0;
    std::thread watcher([&] {
        while (saving)
            if (umask_seen() != expected) ++changes;
    });
    const auto picture = test_support::pattern_image(imaging::Mode::L, 2, 2);
    for (int i = 0; i < kFiles; ++i) imaging::save_image(picture, dir / (std::to_string(i) + ".png"));
    saving = false;
    watcher.join();
    ::umask(saved);
    EXPECT_EQ(changes, 0);
    struct stat status {};
    ::stat((dir / "0.png").c_str(), &status);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}
