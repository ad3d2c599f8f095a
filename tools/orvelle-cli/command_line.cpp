/*
 * Turns the argument list into an Invocation or throws a UsageError. getopt_long runs twice: first
 * up to the command word, then over the rest with that command's own option table. Option values
 * are stored as they are met, while files are collected and given their places once the options
 * are known, because --out-dir changes what the last file means. getopt_long keeps its position
 * and results in globals (optind, optarg, optopt), so the order of the steps matters and two
 * parses cannot run at once.
 */
#include "tools/orvelle-cli/command_line.h"

#include <algorithm>

#include "document/format_rules.h"
#include "imaging/codecs/codec.h"
#include "imaging/error.h"
#include "imaging/file.h"
#include "tools/orvelle-cli/getopt_table.h"
#include "tools/orvelle-cli/numbers.h"

namespace orvelle_cli {

namespace {

constexpr const char* kProgram = "orvelle-cli";

// A positive number, kept as an integer when written as one ("300" vs "299.5").
std::optional<imaging::Number> parse_positive_number(const std::string& text) {
    if (const auto whole = parse_int(text)) {
        if (*whole > 0) return imaging::Number(*whole);
        // Zero or a negative integer ends here and is not tried again as a real number.
        return std::nullopt;
    }
    const auto value = parse_real(text);
    if (!value || *value <= 0) return std::nullopt;
    return imaging::Number(*value);
}

// Keeps empty pieces, so there is one part more than there are separators: "1,,3" gives "1", ""
// and "3", and an empty text gives one empty part. Callers rely on this when they check the number
// of parts.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == separator) parts.emplace_back();
        else parts.back() += c;
    }
    return parts;
}

UsageError bad_value(const OptionEntry& option, const char* expected, const std::string& value) {
    return UsageError(std::string(option.name) + " expects " + expected + ", not '" + value + "'");
}

// The edits' own checks decide which angles and directions exist.
Operation rotation_of(const OptionEntry& option, const std::string& value) {
    try {
        // Text that is not an integer goes on as 0, which is none of the angles the message names.
        return orvelle::rotation(parse_int(value).value_or(0));
    } catch (const imaging::Error&) {
        throw bad_value(option, "90, -90 or 180", value);
    }
}

Operation flip_of(const OptionEntry& option, const std::string& value) {
    try {
        return orvelle::Flip{orvelle::flip_direction(value)};
    } catch (const imaging::Error&) {
        throw bad_value(option, "horizontal or vertical", value);
    }
}

Operation resize_of(const OptionEntry& option, const std::string& value) {
    if (auto resize = parse_resize(value)) return *resize;
    throw bad_value(option, "WIDTHxHEIGHT, WIDTHx, xHEIGHT of positive integers or PERCENT%", value);
}

Operation crop_of(const OptionEntry& option, const std::string& value) {
    const auto parts = split(value, ',');
    if (parts.size() != 4) throw bad_value(option, "LEFT,TOP,RIGHT,BOTTOM", value);
    int sides[4] = {};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto side = parse_int(parts[i]);
        if (!side) throw bad_value(option, "LEFT,TOP,RIGHT,BOTTOM", value);
        sides[i] = *side;
    }
    const imaging::Box box{sides[0], sides[1], sides[2], sides[3]};
    // Equal sides are refused too, as the box would be empty: "10,10,10,50" has no width. The
    // picture's size is not known here, so the box is not compared with it.
    if (box.right <= box.left || box.bottom <= box.top)
        throw bad_value(option, "a box whose right passes its left and bottom passes its top", value);
    return orvelle::Crop{box};
}

Operation dpi_of(const OptionEntry& option, const std::string& value) {
    const auto parts = split(value, ',');
    // The number of parts is tested before they are indexed; a lone "300" leaves both values empty
    // and gets the same message as a bad number.
    const auto x = parts.size() == 2 ? parse_positive_number(parts[0]) : std::nullopt;
    const auto y = parts.size() == 2 ? parse_positive_number(parts[1]) : std::nullopt;
    if (!x || !y) throw bad_value(option, "X,Y of positive numbers", value);
    return orvelle::SetDpi{{*x, *y}};
}

// Stores one known option in the call. Single settings overwrite, so the last --format wins, and
// --progress and --quiet compete for the same field. Edits are appended instead, so they keep
// their order on the command line and may repeat.
void set_option(Invocation& call, const OptionEntry& option, const std::string& value) {
    switch (option.id) {
    case OptionId::Help: call.action = Invocation::Action::Help; return;
    case OptionId::Display: call.display = true; return;
    case OptionId::Progress: call.progress = Invocation::Progress::Always; return;
    case OptionId::Quiet: call.progress = Invocation::Progress::Never; return;
    case OptionId::Frame: {
        const auto frame = parse_int(value);
        if (!frame || *frame < 0) throw bad_value(option, "a frame number from 0", value);
        call.frame = *frame;
        return;
    }
    case OptionId::Format: {
        const imaging::Codec* codec = imaging::codec_by_name(value);
        if (!codec) throw UsageError("unknown format '" + value + "'");
        // Keeps the codec's own name, not the user's text, so later checks by name see one
        // spelling.
        call.format = std::string(codec->name);
        return;
    }
    case OptionId::Quality: {
        const auto quality = parse_int(value);
        if (!quality || *quality < 1 || *quality > 100) throw bad_value(option, "an integer from 1 to 100", value);
        call.quality = *quality;
        return;
    }
    case OptionId::OutDir:
        // "--out-dir=" arrives here as an empty value. It has to be refused because a set out_dir,
        // whatever it holds, changes how the files are read.
        if (value.empty()) throw bad_value(option, "a folder", value);
        call.out_dir = value;
        return;
    case OptionId::Jobs: {
        const auto jobs = parse_int(value);
        if (!jobs || *jobs < 1) throw bad_value(option, "a positive integer", value);
        call.jobs = *jobs;
        return;
    }
    case OptionId::Rotate: call.edits.push_back(rotation_of(option, value)); return;
    case OptionId::Flip: call.edits.push_back(flip_of(option, value)); return;
    case OptionId::Resize: call.edits.push_back(resize_of(option, value)); return;
    case OptionId::Crop: call.edits.push_back(crop_of(option, value)); return;
    case OptionId::Dpi: call.edits.push_back(dpi_of(option, value)); return;
    }
}

// The option a '?' from getopt_long is about: "--name" of `argument` (as far
// as any "="), or the short option it stopped at ("-x").
std::string option_named(const std::string& argument) {
    // "--name=5" gives "--name"; with no "=", find returns npos and substr keeps the whole text.
    if (argument.starts_with("--")) return argument.substr(0, argument.find('='));
    // Short options can be bundled in one argument, so the letter comes from optopt and not from
    // the text.
    return "-" + std::string(1, char(::optopt));
}

// What a '?' meant: `option` is the row of a known option given a value it
// does not take, null for an unknown or ambiguous name.
UsageError misused_option(const std::string& argument, const OptionEntry* option, const CommandOptions& table,
                          const std::string& command) {
    const std::string name = option_named(argument);
    if (option) return UsageError(std::string(option->name) + " takes no value");
    const auto candidates = name.starts_with("--") ? table.starting_with(name) : std::vector<const OptionEntry*>{};
    // getopt_long accepts an abbreviated long name that fits one option, so an ambiguous one has
    // at least two candidates; fewer mean the name is unknown.
    if (candidates.size() < 2) return UsageError("unknown option '" + name + "' for " + command);
    std::string names;
    for (const OptionEntry* candidate : candidates) names += (names.empty() ? "" : ", ") + std::string(candidate->name);
    return UsageError("option '" + name + "' is ambiguous: " + names);
}

// --help and --version before the command; leaves optind at the command.
std::optional<Invocation::Action> parse_top_level(ArgumentVector& arguments) {
    // 'V' is just the code returned for --version: the short options list h alone, so "-V" is
    // refused as unknown.
    static const ::option kTopLevel[] = {{"help", no_argument, nullptr, 'h'},
                                         {"version", no_argument, nullptr, 'V'},
                                         {nullptr, 0, nullptr, 0}};
    ::optind = 0;  // glibc starts afresh
    ::opterr = 0;
    // "+": stop at the command, whose own options follow it.
    switch (::getopt_long(arguments.count(), arguments.argv(), "+h", kTopLevel, nullptr)) {
    case 'h': return Invocation::Action::Help;
    case 'V': return Invocation::Action::Version;
    case -1: return std::nullopt;
    default: {
        const std::string name = option_named(arguments.at(::optind - 1));
        // For a long name, optopt is 0 when the name is unknown and holds the option's code when
        // it was given an unwanted value: "--help=x" leaves 'h' there.
        if (name.starts_with("--") && ::optopt != 0) throw UsageError(name + " takes no value");
        throw UsageError("unknown option '" + name + "'");
    }
    }
}

// The files fit the command: how many, and where "-" may stand.
void check_files(const Invocation& call, const std::string& command) {
    // check_call has already moved OUT from the inputs, so it is added back for the count that
    // messages report.
    const std::size_t given = call.inputs.size() + (call.output.empty() ? 0 : 1);
    const std::string count = std::to_string(given) + " given";
    // Counts inputs alone: in "convert - -" the second "-" is the output, so standard input is
    // read once.
    const auto reads_stdin = std::count(call.inputs.begin(), call.inputs.end(), kStandardStream);
    if (reads_stdin > 1) throw UsageError("standard input ('-') can be read only once");
    // The other commands need at least one file, and rgba exactly one.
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
    if (call.output.empty() || call.inputs.size() != 1)
        throw UsageError("convert takes IN and OUT, " + count +
                         (given > 2 ? "; several inputs are written with --out-dir DIR" : ""));
    // Standard output has no extension to tell the format by.
    if (call.output == kStandardStream && !call.format)
        throw UsageError("writing to standard output ('-') needs --format");
}

// The files in their places: convert's last one is OUT unless --out-dir.
void check_call(Invocation& call, std::vector<std::string> files, const std::string& command) {
    const bool one_output = *call.command == Command::Convert && !call.out_dir;
    // With any other number of files OUT stays empty, and check_files reports the count: "convert
    // a b c" leaves three inputs and gets the hint about --out-dir.
    if (one_output && files.size() == 2) {
        call.output = files.back();
        files.pop_back();
    }
    call.inputs = std::move(files);
    check_files(call, command);
    // An explicit --format decides before the output's extension. An extension that no codec
    // claims raises nothing here, and neither does --out-dir without --format, where no single
    // format is known yet.
    if (one_output) {
        if (call.format) check_quality_applies(call, *call.format);
        else if (const imaging::Codec* codec = imaging::codec_by_extension(imaging::extension_of(call.output)))
            check_quality_applies(call, codec->name);
    } else if (call.out_dir && call.format) {
        check_quality_applies(call, *call.format);
    }
}

}  // namespace

// Passes when no quality was given. Otherwise the message lists the formats that do take one,
// gathered from the table of supported formats so that it follows changes there.
void check_quality_applies(const Invocation& call, std::string_view format) {
    if (!call.quality || orvelle::takes_convert_quality(format)) return;
    std::string takers;
    for (const orvelle::SupportedFormat& row : orvelle::SUPPORTED_FORMATS)
        if (orvelle::takes_convert_quality(row.name))
            takers += std::string(takers.empty() ? "" : " and ") + std::string(row.name);
    throw UsageError(std::string(format) + " takes no --quality (" + takers + " do)", call.command);
}

Invocation parse_command_line(const std::vector<std::string>& arguments) {
    Invocation call;
    ArgumentVector whole(kProgram, arguments);
    if (const auto top = parse_top_level(whole)) {
        call.action = *top;
        // --help or --version ends the parse here, with call.command left unset.
        return call;
    }
    if (whole.count() == ::optind) throw UsageError("a command is needed: info, rgba or convert");
    const std::string command = whole.at(::optind);
    const CommandEntry* entry = find_command(command);
    if (!entry) throw UsageError("unknown command '" + command + "'");
    call.command = entry->command;
    call.action = Invocation::Action::Run;

    // The first fault is kept, not thrown, so that a later --help still wins.
    std::optional<UsageError> fault;
    // Rebuilds the error with the command attached, which the helpers that throw it leave out.
    const auto keep = [&](const UsageError& error) {
        if (!fault) fault = UsageError(error.what(), entry->command);
    };
    const CommandOptions table(entry->command);
    // `whole` has the program name in front, so its index optind is the command, while the same
    // index in `arguments` is the item after it. For "convert a b", optind is 1 and `rest` holds a
    // and b, with the command as its program name.
    ArgumentVector rest(command, std::vector<std::string>(arguments.begin() + ::optind, arguments.end()));
    std::vector<std::string> files;
    ::optind = 0;  // glibc starts afresh
    ::opterr = 0;
    for (int code; (code = ::getopt_long(rest.count(), rest.argv(), table.short_options(), table.long_options(),
                                         nullptr)) != -1;) {
        // getopt_long returns 1 for an argument that is no option when the short options ask for
        // arguments in order; this lets files and options be mixed.
        if (code == 1) {
            files.emplace_back(::optarg);
            continue;
        }
        // For '?' and ':' the code says what went wrong, and optopt tells which option it
        // concerns.
        const OptionEntry* option = table.find(code == '?' || code == ':' ? ::optopt : code);
        if (code == ':') {
            keep(UsageError(std::string(option->name) + " needs a value"));
        } else if (code == '?') {
            keep(misused_option(rest.at(::optind - 1), option, table, command));
        } else {
            try {
                // optarg is null for an option without a value, and a std::string cannot be built
                // from null.
                set_option(call, *option, ::optarg ? ::optarg : "");
            } catch (const UsageError& error) {
                keep(error);
            }
        }
    }
    // After "--" getopt_long stops, and what remains is files even with a leading dash, as in
    // "convert -- -a.png b.png".
    for (int i = ::optind; i < rest.count(); ++i) files.push_back(rest.at(i));
    // Comes before both the kept fault and the file checks, so help is given even when files are
    // missing.
    if (call.action == Invocation::Action::Help) return call;
    if (fault) throw *fault;

    try {
        check_call(call, std::move(files), command);
    } catch (const UsageError& error) {
        // check_call's own errors mostly carry text alone, so the command is added here.
        throw UsageError(error.what(), entry->command);
    }
    return call;
}

}  // namespace orvelle_cli
