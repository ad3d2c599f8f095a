/*
 * Builds the help, version and hint texts as strings and leaves printing to the caller. The
 * synopses, summaries and option lists come from the commands() and options() tables, so a new row
 * there shows up here by itself. Callers append a label to the growing string and then hand it to
 * append_wrapped, which works out the current column from the last newline. Both the full help and
 * a command's help end with the same conventions.
 */
#include "tools/orvelle-cli/help.h"

#include <optional>
#include <string_view>

namespace orvelle_cli {

namespace {

constexpr std::string_view kProgram = "orvelle-cli";
constexpr std::size_t kWidth = 79;
constexpr std::size_t kHelpColumn = 26;

// `text` broken into lines at spaces, each after `indent` spaces; the first
// line continues whatever `out` holds up to that column.
void append_wrapped(std::string& out, std::string_view text, std::size_t indent) {
    // Characters since the last newline, or the whole length when there is none yet.
    std::size_t column = out.size() - (out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
    // A label of 8 columns gets 18 spaces to reach column 26; one that already reaches the indent
    // keeps its line and the text starts on the next.
    if (column < indent || column == 0) {
        out.append(indent - column, ' ');
        column = indent;
    } else {
        out += "\n" + std::string(indent, ' ');
        column = indent;
    }
    bool line_start = true;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        // The 1 is the space before the word: at column 70 a word of 8 ends at 79 and stays, one
        // of 9 moves down. A word that starts a line is never moved, so one wider than the line
        // runs over instead of looping.
        if (!line_start && column + 1 + word.size() > kWidth) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            line_start = true;
        }
        if (!line_start) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        line_start = false;
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    }
    out += '\n';
}

// `first` belongs to the caller and is cleared after one line, so across several commands only the
// very first line says "usage: "; the others get seven spaces to match.
std::string synopsis_lines(const CommandEntry& entry, bool& first) {
    std::string out;
    std::string_view lines = entry.synopsis;
    while (!lines.empty()) {
        const std::size_t end = lines.find('\n');
        const std::string_view line = lines.substr(0, end);
        out += first ? "usage: " : "       ";
        // A line that starts with a space goes on with the one before it.
        out += (line.starts_with(' ') ? std::string(kProgram.size(), ' ') : std::string(kProgram) + " ") +
               std::string(line) + "\n";
        first = false;
        lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
    }
    return out;
}

std::string edit_lines() {
    std::string out = "  OP, applied in the order given: ";
    // The heading's own width, 34, is the indent of the lines that follow.
    const std::size_t indent = out.size();
    std::size_t column = indent;
    for (const OptionEntry& option : options()) {
        if (!option.is_edit) continue;
        // Name and value form one item, so a line never breaks between them as it could with
        // append_wrapped.
        const std::string item = std::string(option.name) + " " + std::string(option.value);
        // Counts the two separating spaces: at column 60 an item of 17 still fits, one of 18
        // starts a new line.
        if (column > indent && column + 2 + item.size() > kWidth) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (column > indent) {
            out += "  ";
            column += 2;
        }
        out += item;
        column += item.size();
    }
    return out + "\n";
}

// The options `command` takes, or every option, each of those that not all
// commands take led by the names of those that do.
std::string option_lines(std::optional<Command> command) {
    // Commands are bits of a mask. A new Command has to be added here too, or an option that every
    // command takes would no longer equal kAll and would be led by a list of names.
    constexpr unsigned kAll = unsigned(Command::Info) | unsigned(Command::Rgba) | unsigned(Command::Convert);
    std::string out;
    for (const OptionEntry& option : options()) {
        if (command && !takes(*command, option)) continue;
        out += "  " + option_label(option);
        if (!option.value.empty()) out += " " + std::string(option.value);
        std::string help;
        // Only the whole help names the commands, joined by commas and closed with a colon; in one
        // command's help each row listed applies to it.
        if (!command && option.commands != kAll) {
            for (const CommandEntry& entry : commands())
                if ((option.commands & unsigned(entry.command)) != 0)
                    help += (help.empty() ? "" : ", ") + std::string(entry.name);
            help += ": ";
        }
        append_wrapped(out, help + std::string(option.help), kHelpColumn);
    }
    return out;
}

constexpr std::string_view kFiles =
    "Files: '-' as IN reads standard input and as OUT writes standard output (OUT needs --format then). "
    "An input that is not a regular file (a pipe, FIFO, /dev/stdin, a process substitution) is read to "
    "its end. '--' ends the options: every argument after it is a file. An output is never left half "
    "written: each file is put in place only when complete.";

constexpr std::string_view kOptionForms =
    "A value follows its option as the next argument or after '=' (--quality 80, --quality=80), a short "
    "one also joined to it (-q80); short options group (-pj2: --progress --jobs 2), long ones may be shortened while they stay "
    "unique (--qual 80).";

// These numbers restate what the commands return and what a UsageError leads to, so a change of
// status there needs one here.
constexpr std::string_view kExitStatus =
    "Exit status: 0 when everything was done; 1 when an image or file operation failed, with "
    "\"orvelle-cli: error: MESSAGE\" on standard error (with several files: each failed file named, "
    "after all the others were done); 2 for bad arguments, with one line saying what is wrong.";

// Every synopsis line and the OPs.
std::string usage() {
    std::string out;
    // One flag for all commands, which is why it lives outside the loop.
    bool first = true;
    for (const CommandEntry& entry : commands()) out += synopsis_lines(entry, first);
    out += "       " + std::string(kProgram) + " --help | --version | COMMAND --help\n";
    return out + edit_lines();
}

// How options and files are written, and the exit status.
std::string conventions() {
    std::string out;
    for (const std::string_view paragraph : {kOptionForms, kFiles, kExitStatus}) {
        out += "\n";
        // With indent 0 and the string ending in a newline, the paragraph starts at the left edge
        // without padding.
        append_wrapped(out, paragraph, 0);
    }
    return out;
}

}  // namespace

std::string full_help() {
    std::string out = usage() + "\nShows, converts and edits image files with the Orvelle image library.\n\nCommands:\n";
    for (const CommandEntry& entry : commands()) {
        out += "  " + std::string(entry.name);
        append_wrapped(out, entry.summary, kHelpColumn);
    }
    out += "\nOptions:\n" + option_lines(std::nullopt);
    // Written by hand after the table's options; a row for it in options() would list it twice.
    out += "      --version";
    append_wrapped(out, "the program's version and licence", kHelpColumn);
    return out + conventions();
}

std::string command_help(Command command) {
    // Each Command needs its row in commands(): without one, entry would stay null and is
    // dereferenced below.
    const CommandEntry* entry = nullptr;
    for (const CommandEntry& candidate : commands())
        if (candidate.command == command) entry = &candidate;
    bool first = true;
    std::string out = synopsis_lines(*entry, first);
    // The OPs are arguments of convert alone.
    if (command == Command::Convert) out += edit_lines();
    out += "\n";
    append_wrapped(out, entry->summary, 0);
    out += "\nOptions:\n" + option_lines(command);
    return out + conventions();
}

std::string version_text() {
    return std::string(kProgram) + " " + ORVELLE_VERSION +
           "\nCopyright 2026 The Orvelle developers.\nLicense GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

std::string help_hint(std::optional<Command> command) {
    std::string name;
    // An empty optional equals no command, so name stays empty and the hint points at the whole
    // help; otherwise the trailing space separates the command's name from --help.
    for (const CommandEntry& entry : commands())
        if (command == entry.command) name = std::string(entry.name) + " ";
    return "Try '" + std::string(kProgram) + " " + name + "--help' for more information.\n";
}

}  // namespace orvelle_cli
