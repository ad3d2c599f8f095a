// A save that cannot finish reports why, leaves the file that was there byte
// for byte, and leaves no temporary file behind: through the library and
// through orvelle-cli.
#include <gtest/gtest.h>

#include <functional>

#include "imaging/error.h"
#include "imaging/file.h"
#include "robustness/write_failures.h"
#include "support/run_command.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

using test_support::CommandResult;
using test_support::TempDir;

// A picture whose PNG is far larger than the small file it replaces.
imaging::RasterImage noisy_picture() { return test_support::pattern_image(imaging::Mode::RGB, 256, 256); }

// Each failure: how to set it up around a write of `target` inside `folder`.
struct Failure {
    const char* name;
    // Null when no particular wording is required; the tests then skip the search for it.
    const char* cause;  // what the message must say
};

// under_failure picks its branch by these names, and a name it does not compare against falls
// through to the file size limit.
const Failure kFailures[] = {
    {"read-only folder", nullptr},
    {"missing folder", "No such file or directory"},
    {"file size limit", "File too large"},
};

// Sets up a folder holding one small picture, records its state, and lets each test try to replace
// that picture while a failure is in force. A test calls under_failure with its way of saving,
// then expect_nothing_lost.
class FailedWrites : public testing::TestWithParam<Failure> {
protected:
    void SetUp() override {
        folder_ = temp_.path() / "pictures";
        fs::create_directory(folder_);
        // The source stays outside the watched folder, so it does not appear in the recorded
        // entries and the read-only case does not touch it.
        source_ = temp_ / "source.png";
        imaging::save_image(noisy_picture(), source_);
        target_ = folder_ / "kept.png";
        imaging::save_image(test_support::pattern_image(imaging::Mode::L, 4, 4), target_);
        // The state is recorded after the old picture is saved and before a failure is set up; it
        // is what expect_nothing_lost compares with.
        before_ = test_support::read_file(target_);
        entries_ = robustness::folder_entries(folder_);
    }

    // Runs `write` under the failure; returns false when it cannot be set up here.
    bool under_failure(const std::function<void(const fs::path&)>& write) {
        // A std::string makes the comparisons below compare text, not pointers.
        const std::string name = GetParam().name;
        if (name == "read-only folder") {
            // The object that causes the failure has to be alive during the write, so write is
            // called inside its scope here and in the size limit branch.
            robustness::ReadOnlyFolder read_only(folder_);
            if (!read_only.available()) return false;
            write(target_);
        } else if (name == "missing folder") {
            // The path goes through a folder that was not created. The old picture is not the
            // target here, but the folder's entries must still be unchanged afterwards.
            write(folder_ / "absent" / "new.png");
        } else {
            // The limit is 16,384 bytes. The picture has 256 x 256 x 3 = 196,608 bytes of pixels,
            // so its PNG would have to shrink to a twelfth to fit. The saves in SetUp come before
            // the limit and are not held to it.
            robustness::FileSizeLimit limit(16 * 1024);
            write(target_);
        }
        return true;
    }

    // The bytes catch an old picture that was partly overwritten, and the entries catch a leftover
    // temporary file.
    void expect_nothing_lost() {
        EXPECT_EQ(test_support::read_file(target_), before_);
        EXPECT_EQ(robustness::folder_entries(folder_), entries_);
    }

    TempDir temp_;
    fs::path folder_, source_, target_;
    std::vector<std::uint8_t> before_;
    std::vector<std::string> entries_;
};

}  // namespace

TEST_P(FailedWrites, LibrarySaveReportsTheCauseAndKeepsTheOldFile) {
    std::string message;
    const bool ran = under_failure([&](const fs::path& path) {
        try {
            imaging::save_image(noisy_picture(), path);
        } catch (const imaging::Error& e) {
            // Kept for the checks after the failure has ended; a message that is still empty means
            // that save_image did not throw an imaging::Error.
            message = e.what();
        }
    });
    if (!ran) {
        GTEST_SKIP() << "cannot make a read-only folder on this machine";
    }
    ASSERT_FALSE(message.empty()) << "the save reported success";
    EXPECT_NE(message.find("cannot write"), std::string::npos) << message;
    if (GetParam().cause) {
        EXPECT_NE(message.find(GetParam().cause), std::string::npos) << message;
    }
    expect_nothing_lost();
}

TEST_P(FailedWrites, CliConvertExitsWithTheCauseAndKeepsTheOldFile) {
    CommandResult result;
    const bool ran = under_failure([&](const fs::path& path) {
        // The paths are quoted for the shell, so spaces in the temporary folder's name do not
        // split an argument.
        result = test_support::run_command(test_support::shell_quoted(ORVELLE_CLI) + " convert " +
                                           test_support::shell_quoted(source_.string()) + " " +
                                           test_support::shell_quoted(path.string()));
    });
    if (!ran) {
        GTEST_SKIP() << "cannot make a read-only folder on this machine";
    }
    EXPECT_EQ(result.status, 1) << result.output;
    // Searching backwards from position 0 can match only at the very start, so the output must
    // begin with this prefix and not merely contain it.
    EXPECT_EQ(result.output.rfind("orvelle-cli: error: ", 0), 0u) << result.output;
    if (GetParam().cause) {
        EXPECT_NE(result.output.find(GetParam().cause), std::string::npos) << result.output;
    }
    expect_nothing_lost();
}

INSTANTIATE_TEST_SUITE_P(Causes, FailedWrites, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<Failure>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "read-only folder" becomes "read_only_folder".
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == ' ' || c == '-') c = '_';
                             return name;
                         });
