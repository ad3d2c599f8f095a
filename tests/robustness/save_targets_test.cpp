// Saving into what is already at the target keeps its identity: mode, owner,
// group, hard links, symbolic links and the kind of file. The table runs as
// the user running the suite and, when that is root (as in CI), once more in
// a child that has dropped to an unprivileged user, since root passes the
// kernel's permission checks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "imaging/error.h"
#include "imaging/file.h"
#include "robustness/write_failures.h"
#include "support/run_command.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kUnprivileged = 65534;  // nobody
constexpr gid_t kUnprivilegedGroup = 65534;

const std::string kOld = "old picture";
const std::string kNew = "the new picture, longer than the old one";

void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct stat status_of(const fs::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status;
}

// Everything a case checks, as text: empty when all holds. Text rather than
// gtest assertions, so that a child process can report it.
struct Findings {
    std::string text;
    void expect(bool holds, const std::string& what) {
        if (!holds) text += what + "; ";
    }
};

struct SaveTarget {
    const char* name;
    // Makes what is at the target inside `dir`; returns the path to save to.
    std::function<fs::path(const fs::path& dir)> make;
    // The error the save must fail with (a part of its message), or none.
    std::optional<std::string> error;
    // Checks what the save left.
    std::function<void(const fs::path& dir, Findings& findings)> check;
};

fs::path plain_file(const fs::path& dir, mode_t mode) {
    put(dir / "picture", kOld);
    ::chmod((dir / "picture").c_str(), mode);
    return dir / "picture";
}

const SaveTarget kTargets[] = {
    {"new_file", [](const fs::path& dir) { return dir / "picture"; }, std::nullopt,
     [](const fs::path& dir, Findings& f) {
         const mode_t mask = ::umask(0);
         ::umask(mask);
         f.expect(contents(dir / "picture") == kNew, "the new file holds the picture");
         f.expect((status_of(dir / "picture").st_mode & 07777) == (0666 & ~mask), "a new file's mode is 0666 less the umask");
     }},
    {"mode_0640_kept", [](const fs::path& dir) { return plain_file(dir, 0640); }, std::nullopt,
     [](const fs::path& dir, Findings& f) {
         f.expect(contents(dir / "picture") == kNew, "the file holds the new picture");
         f.expect((status_of(dir / "picture").st_mode & 07777) == 0640, "the mode stays 0640");
     }},
    // Changing the owner clears the set-user-ID and set-group-ID bits, even
    // for root: the mode is set after the owner, or they are lost.
    {"set_id_bits_kept",
     [](const fs::path& dir) {
         const fs::path path = plain_file(dir, 0755);
         if (::geteuid() == 0 && ::chown(path.c_str(), kUnprivileged, kUnprivilegedGroup) != 0)
             throw std::runtime_error("cannot give " + path.string() + " to another user");
         ::chmod(path.c_str(), 06755);  // after the owner, as a save must
         return path;
     },
     std::nullopt,
     [](const fs::path& dir, Findings& f) {
         f.expect(contents(dir / "picture") == kNew, "the file holds the new picture");
         f.expect((status_of(dir / "picture").st_mode & 07777) == 06755, "the mode stays 06755");
     }},
    // As root the file belongs to another user and group; either way they stay.
    {"owner_and_group_kept",
     [](const fs::path& dir) {
         const fs::path path = plain_file(dir, 0664);
         if (::geteuid() == 0 && ::chown(path.c_str(), kUnprivileged, kUnprivilegedGroup) != 0)
             throw std::runtime_error("cannot give " + path.string() + " to another user");
         put(dir / "expected-owner", std::to_string(status_of(path).st_uid) + ":" + std::to_string(status_of(path).st_gid));
         return path;
     },
     std::nullopt,
     [](const fs::path& dir, Findings& f) {
         const struct stat after = status_of(dir / "picture");
         f.expect(contents(dir / "picture") == kNew, "the file holds the new picture");
         f.expect(std::to_string(after.st_uid) + ":" + std::to_string(after.st_gid) == contents(dir / "expected-owner"),
                  "owner and group stay");
     }},
    {"hard_link",
     [](const fs::path& dir) {
         const fs::path path = plain_file(dir, 0644);
         fs::create_hard_link(path, dir / "other-name");
         return path;
     },
     std::nullopt,
     [](const fs::path& dir, Findings& f) {
         f.expect(contents(dir / "other-name") == kNew, "the other name sees the new picture");
         f.expect(status_of(dir / "picture").st_ino == status_of(dir / "other-name").st_ino, "both names stay one file");
         f.expect(status_of(dir / "picture").st_nlink == 2, "the file keeps its two links");
     }},
    {"symbolic_link",
     [](const fs::path& dir) {
         plain_file(dir, 0644);
         fs::create_symlink("picture", dir / "link");
         return dir / "link";
     },
     std::nullopt,
     [](const fs::path& dir, Findings& f) {
         f.expect(fs::is_symlink(dir / "link"), "the link stays a link");
         f.expect(contents(dir / "picture") == kNew, "the file it points to holds the new picture");
     }},
    {"dangling_symbolic_link",
     [](const fs::path& dir) {
         fs::create_symlink("created", dir / "link");
         return dir / "link";
     },
     std::nullopt,
     [](const fs::path& dir, Findings& f) {
         f.expect(fs::is_symlink(dir / "link"), "the link stays a link");
         f.expect(contents(dir / "created") == kNew, "the file it names is created with the picture");
     }},
    {"looping_symbolic_link",
     [](const fs::path& dir) {
         fs::create_symlink("loop-b", dir / "loop-a");
         fs::create_symlink("loop-a", dir / "loop-b");
         return dir / "loop-a";
     },
     "Too many levels of symbolic links",
     [](const fs::path& dir, Findings& f) {
         f.expect(fs::is_symlink(dir / "loop-a") && fs::is_symlink(dir / "loop-b"), "both links stay links");
     }},
    {"write_protected", [](const fs::path& dir) { return plain_file(dir, 0444); }, "Permission denied",
     [](const fs::path& dir, Findings& f) {
         f.expect(contents(dir / "picture") == kOld, "the file keeps its picture");
         f.expect((status_of(dir / "picture").st_mode & 07777) == 0444, "the file keeps its mode");
     }},
    {"fifo",
     [](const fs::path& dir) {
         ::mkfifo((dir / "fifo").c_str(), 0600);
         return dir / "fifo";
     },
     std::nullopt,
     [](const fs::path& dir, Findings& f) {
         f.expect(S_ISFIFO(status_of(dir / "fifo").st_mode), "the FIFO stays a FIFO");
         f.expect(contents(dir / "read-from-fifo") == kNew, "a reader of the FIFO gets the picture");
     }},
};

// Saves kNew over the case's target inside `dir` and returns what did not hold.
std::string run_case(const SaveTarget& target, const fs::path& dir) {
    Findings findings;
    const fs::path path = target.make(dir);
    std::thread reader;
    if (S_ISFIFO(status_of(path).st_mode))
        reader = std::thread([&] { put(dir / "read-from-fifo", contents(path)); });
    std::optional<std::string> error;
    try {
        imaging::write_file_atomically(path, std::span(reinterpret_cast<const std::uint8_t*>(kNew.data()), kNew.size()));
    } catch (const imaging::Error& e) {
        error = e.what();
    }
    if (reader.joinable()) reader.join();
    if (target.error) {
        findings.expect(error && error->find(*target.error) != std::string::npos,
                        "fails with '" + *target.error + "', got '" + error.value_or("success") + "'");
    } else {
        findings.expect(!error, "succeeds, got '" + error.value_or("") + "'");
    }
    target.check(dir, findings);
    for (const auto& entry : fs::directory_iterator(dir))
        findings.expect(entry.path().filename().native()[0] != '.', "no temporary left: " + entry.path().string());
    return findings.text;
}

// The case run by an unprivileged user in a child process, in a folder of its own.
std::string run_case_unprivileged(const SaveTarget& target, const fs::path& dir) {
    if (::chown(dir.c_str(), kUnprivileged, kUnprivilegedGroup) != 0) return "cannot give the folder to another user";
    return robustness::findings_of_child([&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedGroup) != 0 || ::setuid(kUnprivileged) != 0)
            return std::string("cannot drop privileges");
        return run_case(target, dir);
    });
}

class SaveTargets : public testing::TestWithParam<SaveTarget> {};

}  // namespace

TEST_P(SaveTargets, KeepWhatIsThere) {
    {
        const test_support::TempDir dir;
        EXPECT_EQ(run_case(GetParam(), dir.path()), "") << "as uid " << ::geteuid();
    }
    if (::geteuid() != 0) return;
    const test_support::TempDir dir;
    EXPECT_EQ(run_case_unprivileged(GetParam(), dir.path()), "") << "as uid " << kUnprivileged;
}

INSTANTIATE_TEST_SUITE_P(Table, SaveTargets, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<SaveTarget>& info) { return std::string(info.param.name); });

// Standard output on a pipe is written through: the bytes reach the reader.
TEST(SaveTargets, StandardOutputOnAPipeGetsThePicture) {
    const test_support::TempDir dir;
    imaging::save_image(test_support::pattern_image(imaging::Mode::RGB, 16, 16), dir / "in.png");
    const auto result = test_support::run_command(test_support::shell_quoted(ORVELLE_CLI) + " convert " +
                                                  test_support::shell_quoted((dir / "in.png").string()) +
                                                  " /dev/stdout --format png | wc -c");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_GT(std::stoul(result.output), 100u) << result.output;
}

// /dev/null stays the device: tried inside a private mount namespace with a
// /dev of its own, so that a fault could not replace the machine's.
TEST(SaveTargets, DevNullStaysADevice) {
    if (::geteuid() != 0 || !test_support::program_present("unshare"))
        GTEST_SKIP() << "needs root and unshare for a private /dev";
    const test_support::TempDir dir;
    imaging::save_image(test_support::pattern_image(imaging::Mode::RGB, 16, 16), dir / "in.png");
    const std::string script = "mount -t tmpfs tmpfs /dev && mknod -m 666 /dev/null c 1 3 && " +
                               test_support::shell_quoted(ORVELLE_CLI) + " convert " +
                               test_support::shell_quoted((dir / "in.png").string()) +
                               " /dev/null --format png && test -c /dev/null && echo still-a-device";
    const auto result = test_support::run_command("unshare --mount --propagation private sh -c " +
                                                  test_support::shell_quoted(script));
    if (result.output.find("unshare:") != std::string::npos || result.output.find("mount:") != std::string::npos)
        GTEST_SKIP() << "no private mount namespace here: " << result.output;
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("still-a-device"), std::string::npos) << result.output;
}
