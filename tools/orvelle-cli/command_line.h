#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/orvelle-cli/geometry.h"
#include "tools/orvelle-cli/interface.h"

namespace orvelle_cli {

// A fault in the arguments: the tool says what is wrong, points at the help of
// `command` (or the whole help) and exits with status 2.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& message, std::optional<Command> command = std::nullopt)
        : std::runtime_error(message), command(command) {}
    std::optional<Command> command;
};

// The name that stands for standard input as IN and standard output as OUT.
inline constexpr const char* kStandardStream = "-";

struct Invocation {
    enum class Action { Run, Help, Version };
    enum class Progress { WhenTerminal, Always, Never };
    Action action = Action::Help;
    std::optional<Command> command;  // absent for the whole interface's help
    std::vector<std::string> inputs;
    std::string output;                  // convert IN OUT
    std::optional<std::string> out_dir;  // convert IN... --out-dir DIR
    std::optional<int> frame;           // absent: frame 0, or every frame for a target that holds several
    std::optional<std::string> format;  // the codec's own name, as registered
    std::optional<int> quality;
    bool display = false;             // rgba: what the window shows
    std::vector<Operation> edits;     // the OPs of `convert`, in the order given
    std::optional<int> jobs;          // absent: as many as the CPUs allow
    Progress progress = Progress::WhenTerminal;
};

// GNU-style, through getopt_long: --name=value or --name value, unique
// abbreviations of long names, short forms (-q 80, -q80, grouped -pj2), "-"
// as a file and "--" ending the options. --help anywhere before "--" asks for
// help whatever else is wrong; otherwise throws UsageError naming the first
// fault.
Invocation parse_command_line(const std::vector<std::string>& arguments);

// The usage error for --quality with a format whose encoder takes none, or
// nothing when `format` takes it.
void check_quality_applies(const Invocation& call, std::string_view format);

}  // namespace orvelle_cli
