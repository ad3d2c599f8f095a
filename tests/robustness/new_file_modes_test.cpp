// New files get 0666 less the umask from the kernel, and writing never
// changes the process umask, which every thread shares: a batch of many new
// files on several threads under umask 077 makes every one of them 0600.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "imaging/file.h"
#include "robustness/write_failures.h"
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

// Where there is no unnamed temporary, the hidden one beside the target gets
// its mode from the kernel too. A child process hides /proc, through which
// unnamed files are linked in, in a mount namespace of its own.
TEST(NewFileModes, AHiddenTemporaryTakesTheUmaskToo) {
    const test_support::TempDir dir;
    const std::string findings = robustness::findings_of_child([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/proc", "tmpfs", 0, "size=64k") != 0)
            return std::string("skip: cannot hide /proc: ") + std::strerror(errno);
        std::string found;
        ::umask(027);
        const auto picture = test_support::pattern_image(imaging::Mode::L, 2, 2);
        test_support::write_file(dir / "kept.png", {1, 2, 3});
        ::chmod((dir / "kept.png").c_str(), 0604);
        imaging::save_image(picture, dir / "new.png");
        imaging::save_image(picture, dir / "kept.png");
        struct stat status {};
        ::stat((dir / "new.png").c_str(), &status);
        if ((status.st_mode & 07777) != 0640) found += "a new file is not 0640; ";
        ::stat((dir / "kept.png").c_str(), &status);
        if ((status.st_mode & 07777) != 0604) found += "a replaced file is not 0604; ";
        if (std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()) != 2)
            found += "a temporary was left; ";
        return found;
    });
    if (findings.rfind("skip: ", 0) == 0) GTEST_SKIP() << findings;
    EXPECT_EQ(findings, "");
}
