// Every system call of a save made to fail in turn: for each kind of call,
// the k-th one for every k that the save makes, onto a new name, a file with
// one name and a file with two; then orvelle-cli with each call failing in
// turn. Each time the save reports the cause, every name of the old file
// keeps its bytes, and nothing is left beside it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/error.h"
#include "imaging/file.h"
#include "robustness/write_failures.h"
#include "support/run_command.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
namespace io = imaging::write_calls;

namespace {

using robustness::LinkedFile;

struct TargetKind {
    const char* name;
    int links;  // 0: a new file
    // The kinds of call its save makes: a new file takes its mode from the
    // kernel, a replaced one is renamed over, one with two names is rewritten.
    std::vector<io::Call> calls;
};
const TargetKind kTargets[] = {
    {"new_file", 0, {io::Call::Write, io::Call::Fsync, io::Call::Link}},
    {"one_link", 1,
     {io::Call::Write, io::Call::Fsync, io::Call::Link, io::Call::Rename, io::Call::Chmod, io::Call::Chown}},
    {"two_links", 2,
     {io::Call::Write, io::Call::Fsync, io::Call::Link, io::Call::Fallocate, io::Call::Truncate, io::Call::Chmod,
      io::Call::Chown}},
};

struct FailingCall {
    const char* name;
    io::Call call;
    int error;
};
const FailingCall kCalls[] = {
    {"write", io::Call::Write, ENOSPC},        {"fsync", io::Call::Fsync, EIO},
    {"link", io::Call::Link, EDQUOT},          {"rename", io::Call::Rename, EIO},
    {"fallocate", io::Call::Fallocate, ENOSPC}, {"truncate", io::Call::Truncate, EIO},
    {"chmod", io::Call::Chmod, EIO},           {"chown", io::Call::Chown, EIO},
};

// A BMP of 1.5 MB goes out in two writes, and replaces a far smaller one, so
// that the file with two names must grow in place.
imaging::RasterImage new_picture() { return test_support::pattern_image(imaging::Mode::RGB, 700, 700, 2); }
std::vector<std::uint8_t> old_bytes() {
    return imaging::encode_image(test_support::pattern_image(imaging::Mode::RGB, 16, 16), "bmp");
}

class FailingCalls : public testing::TestWithParam<std::tuple<TargetKind, FailingCall>> {
protected:
    // The target made afresh; the save's message, empty when it succeeded.
    std::string save_under(std::optional<io::Fault> fault) {
        fs::remove_all(folder());
        fs::create_directory(folder());
        target_.emplace(folder(), std::get<0>(GetParam()).links, old_bytes());
        entries_ = robustness::folder_entries(folder());
        try {
            if (fault) {
                robustness::InjectedFault armed(*fault);
                imaging::save_image(new_picture(), target_->path());
            } else {
                io::inject(std::nullopt);
                imaging::save_image(new_picture(), target_->path());
            }
        } catch (const imaging::Error& e) {
            return e.what();
        }
        return "";
    }

    fs::path folder() const { return temp_ / "pictures"; }

    test_support::TempDir temp_;
    std::optional<LinkedFile> target_;
    std::vector<std::string> entries_;
};

}  // namespace

TEST_P(FailingCalls, EachFailureKeepsEveryNameOfTheOldFile) {
    const auto& [kind, failing] = GetParam();
    ASSERT_EQ(save_under(std::nullopt), "");
    const std::uint64_t calls = io::count(failing.call);
    const bool expected = std::find(kind.calls.begin(), kind.calls.end(), failing.call) != kind.calls.end();
    EXPECT_EQ(calls > 0, expected) << calls << " calls";
    for (std::uint64_t k = 1; k <= calls; ++k) {
        SCOPED_TRACE(std::string(failing.name) + " number " + std::to_string(k) + " of " + std::to_string(calls));
        const std::string message = save_under(io::Fault{failing.call, k, failing.error});
        ASSERT_FALSE(message.empty()) << "the save reported success";
        EXPECT_NE(message.find("cannot write " + imaging::display_name(target_->path())), std::string::npos) << message;
        EXPECT_NE(message.find(std::strerror(failing.error)), std::string::npos) << message;
        if (kind.links > 0) {
            EXPECT_TRUE(target_->every_name_holds(old_bytes()));
        } else {
            EXPECT_FALSE(fs::exists(target_->path()));
        }
        EXPECT_EQ(robustness::folder_entries(folder()), entries_) << "a temporary or backup was left";
    }
}

INSTANTIATE_TEST_SUITE_P(Sweep, FailingCalls, testing::Combine(testing::ValuesIn(kTargets), testing::ValuesIn(kCalls)),
                         [](const testing::TestParamInfo<std::tuple<TargetKind, FailingCall>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// Keeping the old owner may be refused as giving the file away (EPERM), and
// then the save goes on; any other failure to keep owner or mode ends it,
// saying which.
TEST(FailingIdentityCalls, OnlyARefusedGiftOfTheOwnerIsNoFailure) {
    struct Case {
        io::Call call;
        int error;
        const char* message;  // empty: the save succeeds
    };
    const Case cases[] = {
        {io::Call::Chown, EPERM, ""},
        {io::Call::Chown, EIO, "cannot keep its owner and group: Input/output error"},
        {io::Call::Chmod, EIO, "cannot keep its mode: Input/output error"},
        {io::Call::Chmod, EPERM, "cannot keep its mode: Operation not permitted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const test_support::TempDir dir;
        const LinkedFile target(dir.path(), 1, old_bytes());
        ::chmod(target.path().c_str(), 0640);
        std::string message;
        try {
            robustness::InjectedFault armed({c.call, 1, c.error});
            imaging::save_image(new_picture(), target.path());
        } catch (const imaging::Error& e) {
            message = e.what();
        }
        struct stat status {};
        ::stat(target.path().c_str(), &status);
        EXPECT_EQ(status.st_mode & 07777, 0640u);
        if (*c.message == '\0') {
            EXPECT_EQ(message, "");
            EXPECT_TRUE(target.every_name_holds(imaging::encode_image(new_picture(), "bmp")));
        } else {
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
            EXPECT_TRUE(target.every_name_holds(old_bytes()));
        }
    }
}

// orvelle-cli with each call of its save failing in turn (whatever its kind)
// exits 1 with the cause, and keeps the old file under every name.
TEST(FailingCallsInOrvelleCli, EachFailureExitsWithTheCauseAndKeepsTheOldFile) {
    constexpr std::uint64_t kMostCalls = 100;
    for (const int links : {1, 2}) {
        const test_support::TempDir dir;
        imaging::save_image(new_picture(), dir / "source.bmp");
        const fs::path folder = dir / "pictures";
        bool finished = false;
        for (std::uint64_t k = 1; k <= kMostCalls && !finished; ++k) {
            SCOPED_TRACE(std::to_string(links) + " links, call " + std::to_string(k) + " failing");
            fs::remove_all(folder);
            fs::create_directory(folder);
            const LinkedFile target(folder, links, old_bytes());
            const auto entries = robustness::folder_entries(folder);
            const auto result = test_support::run_command(
                "ORVELLE_IO_FAULT=any:" + std::to_string(k) + ":EIO " + test_support::shell_quoted(ORVELLE_CLI) +
                " convert " + test_support::shell_quoted((dir / "source.bmp").string()) + " " +
                test_support::shell_quoted(target.path().string()));
            if (result.status == 0) {
                finished = true;
                continue;
            }
            EXPECT_EQ(result.status, 1) << result.output;
            EXPECT_NE(result.output.find("orvelle-cli: error: cannot write"), std::string::npos) << result.output;
            EXPECT_NE(result.output.find("Input/output error"), std::string::npos) << result.output;
            EXPECT_TRUE(target.every_name_holds(old_bytes()));
            EXPECT_EQ(robustness::folder_entries(folder), entries) << "a temporary or backup was left";
        }
        EXPECT_TRUE(finished) << "the save made more than " << kMostCalls << " calls";
    }
}
