// --help, COMMAND --help and --version as a user (and help2man) reads them:
// every option of the interface is listed where it applies, and asking for
// help does nothing else.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/run_command.h"
#include "support/test_support.h"
#include "tools/orvelle-cli/interface.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

test_support::CommandResult cli(const std::string& arguments) {
    return test_support::run_command(test_support::shell_quoted(ORVELLE_CLI) + " " + arguments + " 2>/dev/null");
}

// As GNU tools print it: the version, then the licence under it.
TEST(Help, VersionIsTheProjectsVersionAndItsLicence) {
    const auto result = cli("--version");
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.output, StartsWith(std::string("orvelle-cli ") + ORVELLE_VERSION + "\n"));
    EXPECT_THAT(result.output, HasSubstr("\nLicense GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"));
    EXPECT_EQ(cli("--vers").output, result.output);
}

TEST(Help, TheWholeHelpListsEveryCommandAndOption) {
    const auto result = cli("--help");
    EXPECT_EQ(result.status, 0);
    for (const orvelle_cli::CommandEntry& command : orvelle_cli::commands())
        EXPECT_THAT(result.output, HasSubstr("\n  " + std::string(command.name) + " "));
    for (const orvelle_cli::OptionEntry& option : orvelle_cli::options())
        EXPECT_THAT(result.output, HasSubstr("\n  " + orvelle_cli::option_label(option))) << option.name;
    EXPECT_THAT(result.output, HasSubstr("\n      --version "));
    EXPECT_EQ(cli("-h").output, result.output);
}

// Each command's help lists exactly the options it takes, wherever --help
// stands among its arguments, and runs nothing.
TEST(Help, EachCommandsHelpListsItsOwnOptions) {
    const test_support::TempDir folder;
    const std::string out = (folder / "out.png").string();
    for (const orvelle_cli::CommandEntry& command : orvelle_cli::commands()) {
        SCOPED_TRACE(command.name);
        const auto result = cli(std::string(command.name) + " --help");
        EXPECT_EQ(result.status, 0);
        EXPECT_THAT(result.output, StartsWith("usage: orvelle-cli " + std::string(command.name) + " "));
        for (const orvelle_cli::OptionEntry& option : orvelle_cli::options()) {
            const bool takes = (option.commands & unsigned(command.command)) != 0;
            const auto listed = HasSubstr("\n  " + orvelle_cli::option_label(option) + " ");
            if (takes) EXPECT_THAT(result.output, listed) << option.name;
            else EXPECT_THAT(result.output, Not(listed)) << option.name;
        }
        // Also after a fault in the arguments.
        for (const std::string& arguments : {std::string(" missing.png ") + test_support::shell_quoted(out) + " --help",
                                             std::string(" --frame=x -h"), std::string(" --unknown --help")}) {
            const auto late = cli(std::string(command.name) + arguments);
            EXPECT_EQ(late.status, 0) << arguments;
            EXPECT_EQ(late.output, result.output) << arguments;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
