#pragma once

// The whole command-line interface as data: the commands, their synopses and
// the options each takes. The parser checks arguments against it and the help
// texts are printed from it, so the two cannot drift apart.

#include <span>
#include <string>
#include <string_view>

namespace orvelle_cli {

enum class Command { Info = 1, Rgba = 2, Convert = 4 };

struct CommandEntry {
    Command command;
    std::string_view name;
    std::string_view synopsis;  // one or more lines, each without the program's name
    std::string_view summary;
};

// One per option: the parser switches over every one of them, so an option
// in the table cannot be taken for another.
enum class OptionId { Frame, Display, Format, Quality, OutDir, Jobs, Progress, Quiet, Rotate, Flip, Resize, Crop, Dpi, Help };

struct OptionEntry {
    OptionId id;
    std::string_view name;   // "--frame"
    char short_name;         // 'j' for -j, or 0 for none
    std::string_view value;  // what it takes ("N"), empty for a switch
    unsigned commands;       // the Command bits of the commands that take it
    std::string_view help;
    bool is_edit = false;    // one of convert's OPs, applied in the order given
};

std::span<const CommandEntry> commands();
std::span<const OptionEntry> options();

// The row of `name` ("info"), or null.
const CommandEntry* find_command(std::string_view name);
bool takes(Command command, const OptionEntry& option);
// How help lists it: "-j, --jobs", or "    --frame" in the same column.
std::string option_label(const OptionEntry& option);

}  // namespace orvelle_cli
