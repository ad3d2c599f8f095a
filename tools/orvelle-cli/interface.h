#pragma once

// The whole command-line interface as data: the commands, their synopses and
// the options each takes. The parser checks arguments against it and the help
// texts are printed from it, so the two cannot drift apart.

#include <span>
#include <string_view>

namespace orvelle_cli {

enum class Command { Info = 1, Rgba = 2, Convert = 4 };

struct CommandEntry {
    Command command;
    std::string_view name;
    std::string_view synopsis;  // one or more lines, each without the program's name
    std::string_view summary;
};

struct OptionEntry {
    std::string_view name;   // "--frame"
    std::string_view value;  // what it takes ("N"), empty for a switch
    unsigned commands;       // the Command bits of the commands that take it
    std::string_view help;
    bool is_edit = false;    // one of convert's OPs, applied in the order given
};

std::span<const CommandEntry> commands();
std::span<const OptionEntry> options();

// The row of `name` ("info"), or null.
const CommandEntry* find_command(std::string_view name);
// The row of `name` ("--frame") if `command` takes it, or null.
const OptionEntry* find_option(std::string_view name, Command command);

}  // namespace orvelle_cli
