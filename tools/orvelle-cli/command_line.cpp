#include "tools/orvelle-cli/command_line.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "imaging/codecs/codec.h"
#include "imaging/error.h"

namespace orvelle_cli {

namespace {

// A whole-string integer, or none.
std::optional<int> parse_int(const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || text.empty()) return std::nullopt;
    return value;
}

// A positive number, kept as an integer when written as one ("300" vs "299.5").
std::optional<imaging::Number> parse_positive_number(const std::string& text) {
    if (const auto whole = parse_int(text)) {
        if (*whole > 0) return imaging::Number(*whole);
        return std::nullopt;
    }
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || !std::isfinite(value) || value <= 0) return std::nullopt;
    return imaging::Number(value);
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == separator) parts.emplace_back();
        else parts.back() += c;
    }
    return parts;
}

orvelle::Edit parse_edit(const std::string& option, const std::string& value) {
    const auto bad = [&](const char* expected) {
        return UsageError(option + " expects " + expected + ", not '" + value + "'");
    };
    // The edits' own checks decide which angles and directions exist.
    if (option == "--rotate") {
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
        const auto parts = split(value, 'x');
        const auto width = parts.size() == 2 ? parse_int(parts[0]) : std::nullopt;
        const auto height = parts.size() == 2 ? parse_int(parts[1]) : std::nullopt;
        if (!width || !height || *width < 1 || *height < 1) throw bad("WIDTHxHEIGHT of positive integers");
        return orvelle::Resize{*width, *height};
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
        if (box.right <= box.left || box.bottom <= box.top)
            throw bad("a box whose right passes its left and bottom passes its top");
        return orvelle::Crop{box};
    }
    const auto parts = split(value, ',');
    const auto x = parts.size() == 2 ? parse_positive_number(parts[0]) : std::nullopt;
    const auto y = parts.size() == 2 ? parse_positive_number(parts[1]) : std::nullopt;
    if (!x || !y) throw bad("X,Y of positive numbers");
    return orvelle::SetDpi{{*x, *y}};
}

}  // namespace

Invocation parse_command_line(const std::vector<std::string>& arguments) {
    Invocation call;
    if (arguments.empty()) throw UsageError("a command is needed: info, rgba or convert");
    const std::string& command = arguments[0];
    if (command == "-h" || command == "--help") return call;
    if (command == "--version") {
        call.action = Invocation::Action::Version;
        return call;
    }
    const CommandSpec* spec = find_command(command);
    if (!spec) throw UsageError("unknown command '" + command + "'");
    call.command = spec->command;
    const bool converting = spec->command == Command::Convert;
    if (std::find(arguments.begin() + 1, arguments.end(), "--help") != arguments.end() ||
        std::find(arguments.begin() + 1, arguments.end(), "-h") != arguments.end())
        return call;
    call.action = Invocation::Action::Run;

    std::vector<std::string> files;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!argument.starts_with("--")) {
            files.push_back(argument);
            continue;
        }
        const OptionSpec* option = find_option(argument, spec->command);
        if (!option) throw UsageError("unknown option '" + argument + "' for " + command);
        if (option->value.empty()) {
            call.display = true;  // --display, the one switch so far
            continue;
        }
        if (i + 1 == arguments.size()) throw UsageError(argument + " needs a value");
        const std::string& value = arguments[++i];
        if (argument == "--frame") {
            const auto frame = parse_int(value);
            if (!frame || *frame < 0) throw UsageError("--frame expects a frame number from 0, not '" + value + "'");
            call.frame = *frame;
        } else if (argument == "--format") {
            const imaging::Codec* codec = imaging::codec_by_name(value);
            if (!codec) throw UsageError("unknown format '" + value + "'");
            call.format = std::string(codec->name);
        } else if (argument == "--quality") {
            const auto quality = parse_int(value);
            if (!quality || *quality < 1 || *quality > 100)
                throw UsageError("--quality expects an integer from 1 to 100, not '" + value + "'");
            call.quality = *quality;
        } else if (option->is_edit) {
            call.edits.push_back(parse_edit(argument, value));
        }
    }

    const std::size_t wanted = converting ? 2 : 1;
    if (files.size() != wanted)
        throw UsageError(command + " takes " + (converting ? "IN and OUT" : "one FILE") + ", " +
                         std::to_string(files.size()) + " given");
    call.input = files[0];
    if (converting) call.output = files[1];
    return call;
}

}  // namespace orvelle_cli
