/*
 * Turns the argument list into an Invocation, or throws UsageError at the first fault it meets.
 * parse_command_line settles the command and any request for help, then walks the arguments,
 * looking up each option and handing it to set_option, which passes image edits on to parse_edit.
 * Plain arguments are gathered on the way and divided into inputs and output only after the walk.
 * check_files then judges their number, and the quality check comes last because it needs the
 * output's name or the chosen format.
 */
#include "tools/orvelle-cli/command_line.h"

#include <algorithm>

#include "document/format_rules.h"
#include "imaging/codecs/codec.h"
#include "imaging/error.h"
#include "imaging/file.h"
#include "tools/orvelle-cli/numbers.h"

namespace orvelle_cli {

namespace {

// A positive number, kept as an integer when written as one ("300" vs "299.5").
std::optional<imaging::Number> parse_positive_number(const std::string& text) {
    // Text that parses as an integer is settled here, so "0" or "-3" is refused without a second
    // try as a real number.
    if (const auto whole = parse_int(text)) {
        if (*whole > 0) return imaging::Number(*whole);
        return std::nullopt;
    }
    const auto value = parse_real(text);
    if (!value || *value <= 0) return std::nullopt;
    return imaging::Number(*value);
}

// The result has at least one part, and empty parts are kept: "1,,2" gives three and "" gives one
// empty string. Callers can therefore check the count first and leave empty parts to the number
// parsers.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == separator) parts.emplace_back();
        else parts.back() += c;
    }
    return parts;
}

Operation parse_edit(const std::string& option, const std::string& value) {
    const auto bad = [&](const char* expected) {
        return UsageError(option + " expects " + expected + ", not '" + value + "'");
    };
    // The edits' own checks decide which angles and directions exist.
    if (option == "--rotate") {
        // Text that is no integer becomes 0 and goes to the same check as a mistaken angle, so
        // both kinds of fault can end in one message.
        try {
            return orvelle::rotation(parse_int(value).value_or(0));
        } catch (const imaging::Error&) {
            throw bad("90, -90 or 180");
        }
    }
    if (option == "--flip") {
        try {
            return orvelle::Flip{orvelle::flip_direction(value)};
        } catch (const imaging::Error&) {
            throw bad("horizontal or vertical");
        }
    }
    if (option == "--resize") {
        if (auto resize = parse_resize(value)) return *resize;
        throw bad("WIDTHxHEIGHT, WIDTHx, xHEIGHT of positive integers or PERCENT%");
    }
    if (option == "--crop") {
        const auto parts = split(value, ',');
        if (parts.size() != 4) throw bad("LEFT,TOP,RIGHT,BOTTOM");
        int sides[4] = {};
        for (std::size_t i = 0; i < 4; ++i) {
            const auto side = parse_int(parts[i]);
            if (!side) throw bad("LEFT,TOP,RIGHT,BOTTOM");
            sides[i] = *side;
        }
        const imaging::Box box{sides[0], sides[1], sides[2], sides[3]};
        // Equal sides are refused too: 10,0,10,20 would be a box of no width.
        if (box.right <= box.left || box.bottom <= box.top)
            throw bad("a box whose right passes its left and bottom passes its top");
        return orvelle::Crop{box};
    }
    // Any option not matched above is read as a DPI pair. A wrong number of parts leaves x and y
    // empty, so the one test below reports a bad count and a bad number alike.
    const auto parts = split(value, ',');
    const auto x = parts.size() == 2 ? parse_positive_number(parts[0]) : std::nullopt;
    const auto y = parts.size() == 2 ? parse_positive_number(parts[1]) : std::nullopt;
    if (!x || !y) throw bad("X,Y of positive numbers");
    return orvelle::SetDpi{{*x, *y}};
}

// Whether --help (or -h) stands among the arguments before any "--".
bool asks_for_help(const std::vector<std::string>& arguments) {
    // The search starts at 1 because argument 0 is the command itself.
    for (std::size_t i = 1; i < arguments.size() && arguments[i] != "--"; ++i)
        if (arguments[i] == "--help" || arguments[i] == "-h") return true;
    return false;
}

// Stores one option in the call. A repeated option overwrites its earlier value, and --progress
// and --quiet share one field, so the later of them wins; edits instead pile up in the order
// given.
void set_option(Invocation& call, const OptionEntry& option, const std::string& value) {
    const std::string_view name = option.name;
    if (name == "--display") {
        call.display = true;
    } else if (name == "--progress") {
        call.progress = Invocation::Progress::Always;
    } else if (name == "--quiet") {
        call.progress = Invocation::Progress::Never;
    } else if (name == "--frame") {
        const auto frame = parse_int(value);
        if (!frame || *frame < 0) throw UsageError("--frame expects a frame number from 0, not '" + value + "'");
        call.frame = *frame;
    } else if (name == "--format") {
        const imaging::Codec* codec = imaging::codec_by_name(value);
        if (!codec) throw UsageError("unknown format '" + value + "'");
        call.format = std::string(codec->name);
    } else if (name == "--quality") {
        const auto quality = parse_int(value);
        if (!quality || *quality < 1 || *quality > 100)
            throw UsageError("--quality expects an integer from 1 to 100, not '" + value + "'");
        call.quality = *quality;
    } else if (name == "--out-dir") {
        if (value.empty()) throw UsageError("--out-dir expects a folder, not ''");
        call.out_dir = value;
    } else if (name == "--jobs") {
        const auto jobs = parse_int(value);
        if (!jobs || *jobs < 1) throw UsageError("--jobs expects a positive integer, not '" + value + "'");
        call.jobs = *jobs;
    } else {
        // Names not handled above are taken to be edits, so a new option that is not an edit needs
        // its own branch before this one.
        call.edits.push_back(parse_edit(std::string(name), value));
    }
}

// The files fit the command: how many, and where "-" may stand.
void check_files(const Invocation& call, const std::string& command) {
    // An output already split off from the inputs is counted again here, so the message gives the
    // number of files the user typed.
    const std::size_t given = call.inputs.size() + (call.output.empty() ? 0 : 1);
    const std::string count = std::to_string(given) + " given";
    const auto reads_stdin = std::count(call.inputs.begin(), call.inputs.end(), kStandardStream);
    if (reads_stdin > 1) throw UsageError("standard input ('-') can be read only once");
    // The command must be set by now, as it is dereferenced without a test.
    if (*call.command != Command::Convert) {
        if (call.inputs.empty() || (*call.command == Command::Rgba && call.inputs.size() != 1))
            throw UsageError(command + " takes one FILE, " + count);
        return;
    }
    if (call.out_dir) {
        if (call.inputs.empty()) throw UsageError("convert --out-dir takes one IN or more, 0 given");
        if (reads_stdin) throw UsageError("standard input ('-') has no name to be written under in --out-dir");
        return;
    }
    // Three files without --out-dir arrive as three inputs and an empty output, which yields "3
    // given" and the hint about --out-dir.
    if (call.output.empty() || call.inputs.size() != 1)
        throw UsageError("convert takes IN and OUT, " + count +
                         (given > 2 ? "; several inputs are written with --out-dir DIR" : ""));
    // Standard output has no extension from which a format could be told.
    if (call.output == kStandardStream && !call.format)
        throw UsageError("writing to standard output ('-') needs --format");
}

}  // namespace

void check_quality_applies(const Invocation& call, std::string_view format) {
    if (!call.quality || orvelle::takes_convert_quality(format)) return;
    // The formats named in the message come from the table itself, so the text follows it when a
    // row changes.
    std::string takers;
    for (const orvelle::SupportedFormat& row : orvelle::SUPPORTED_FORMATS)
        if (orvelle::takes_convert_quality(row.name))
            takers += std::string(takers.empty() ? "" : " and ") + std::string(row.name);
    throw UsageError(std::string(format) + " takes no --quality (" + takers + " do)");
}

Invocation parse_command_line(const std::vector<std::string>& arguments) {
    Invocation call;
    if (arguments.empty()) throw UsageError("a command is needed: info, rgba or convert");
    const std::string& command = arguments[0];
    // A new Invocation already has the action Help and no command, so returning it as it is asks
    // for the whole interface's help.
    if (command == "-h" || command == "--help") return call;
    if (command == "--version") {
        call.action = Invocation::Action::Version;
        return call;
    }
    const CommandEntry* entry = find_command(command);
    if (!entry) throw UsageError("unknown command '" + command + "'");
    call.command = entry->command;
    // Help is settled before any option is looked up, so "convert --nonsense --help" still gives
    // the help for convert rather than an error.
    if (asks_for_help(arguments)) return call;
    call.action = Invocation::Action::Run;

    std::vector<std::string> files;
    bool options_ended = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!options_ended && argument == "--") {
            options_ended = true;
            continue;
        }
        // Only a double dash marks an option. A lone "-" must pass as a file, since it stands for
        // a standard stream.
        if (options_ended || !argument.starts_with("--")) {
            files.push_back(argument);
            continue;
        }
        const OptionEntry* option = find_option(argument, entry->command);
        if (!option) throw UsageError("unknown option '" + argument + "' for " + command);
        if (option->value.empty()) {
            set_option(call, *option, {});
            continue;
        }
        if (i + 1 == arguments.size()) throw UsageError(argument + " needs a value");
        // The next argument is taken as the value whatever it looks like, which lets "--rotate
        // -90" work; advancing i keeps it from being read again as a file.
        set_option(call, *option, arguments[++i]);
    }

    // This can be decided only after the loop, because --out-dir may follow the files.
    const bool one_output = entry->command == Command::Convert && !call.out_dir;
    // Any other number of files stays in inputs, and check_files reports it.
    if (one_output && files.size() == 2) {
        call.output = files.back();
        files.pop_back();
    }
    call.inputs = std::move(files);
    check_files(call, command);
    if (one_output) {
        // An explicit --format outweighs the output's extension. An extension that belongs to no
        // codec is passed over here without an error.
        if (call.format) check_quality_applies(call, *call.format);
        else if (const imaging::Codec* codec = imaging::codec_by_extension(imaging::extension_of(call.output)))
            check_quality_applies(call, codec->name);
    } else if (call.out_dir && call.format) {
        // With --out-dir there is no single output name to take a format from, so only an explicit
        // --format is checked.
        check_quality_applies(call, *call.format);
    }
    return call;
}

}  // namespace orvelle_cli
