/*
 * Holds the tables of commands and options and the small lookups over them. Each option row
 * carries a mask of Command bits for the commands that take it, and takes() tests one command
 * against that mask. The tables are compile-time constants, so the spans and row pointers handed
 * out stay valid for the whole run and need no lock. A new command needs a bit of its own, a
 * constant here and a place in the mask of each option it takes.
 */
#include "tools/orvelle-cli/interface.h"

#include <array>

namespace orvelle_cli {

namespace {

// The enum's values are single bits (1, 2, 4), so they can be joined: kInfo | kConvert is 5. A
// command numbered 3 would pass for both Info and Rgba.
constexpr unsigned kInfo = unsigned(Command::Info);
constexpr unsigned kRgba = unsigned(Command::Rgba);
constexpr unsigned kConvert = unsigned(Command::Convert);

// The array's length is deduced from its rows. In a synopsis a line break starts another form of
// the call, except that a line beginning with spaces continues the one above.
constexpr std::array kCommands = {
    CommandEntry{Command::Info, "info", "info FILE [--frame N]\ninfo FILE FILE... [--frame N] [--jobs N]",
                "the picture's format, mode, size, frame count and metadata as one line of JSON for each "
                "file (JSON Lines), with the same keys for one file as for many, \"file\" and \"file_size\" "
                "first"},
    CommandEntry{Command::Rgba, "rgba", "rgba FILE [--frame N] [--display]",
                "the picture as RGBA, width*height*4 bytes, on standard output"},
    CommandEntry{Command::Convert, "convert",
                "convert IN OUT [--format NAME] [--quality Q] [--frame N] [OP ...]\n"
                "convert IN... --out-dir DIR [--format NAME] [--quality Q] [--frame N] [--jobs N]\n"
                "        [--progress|--quiet] [OP ...]",
                "IN written as OUT after the OPs, in the order given; with --out-dir, each IN written into "
                "DIR under its own name"},
};

// The trailing is_edit is left out where it is false, so the row of a new OP has to end in true.
// No two rows share a short letter (f, q, o, j, p and h are taken); with a duplicate, a letter
// would no longer name one option.
constexpr std::array kOptions = {
    OptionEntry{OptionId::Frame, "--frame", 0, "N", kInfo | kRgba | kConvert,
               "the frame to read, from 0 (ICO and ICNS entries, GIF, WebP and TIFF frames)"},
    OptionEntry{OptionId::Display, "--display", 0, "", kRgba, "what the window shows: transparency over white, all opaque"},
    OptionEntry{OptionId::Format, "--format", 'f', "NAME", kConvert,
               "write this format whatever OUT's name: JPEG (JPG), PNG, GIF, BMP, TIFF (TIF), ICO, ICNS "
               "or WEBP, in any case, prepared as the Convert command does (flattened onto white for JPEG "
               "and BMP); without it OUT's extension chooses, as Save As does"},
    OptionEntry{OptionId::Quality, "--quality", 'q', "Q", kConvert,
               "JPEG and WebP quality, 1 to 100 (default 95); refused for a format that takes none"},
    OptionEntry{OptionId::OutDir, "--out-dir", 'o', "DIR", kConvert,
               "write each IN into the existing folder DIR under its own name, with the default extension "
               "of --format or of the input's own format; two inputs that would give one file, or an "
               "output that is an input, stop the call before anything is written"},
    OptionEntry{OptionId::Jobs, "--jobs", 'j', "N", kInfo | kConvert,
               "files done at once (default: the CPUs the process may run on), sharing the CPUs among "
               "them; output and messages keep the order of the inputs"},
    OptionEntry{OptionId::Progress, "--progress", 'p', "", kConvert,
               "show the progress line on standard error even when it is not a terminal"},
    OptionEntry{OptionId::Quiet, "--quiet", 0, "", kConvert,
               "show no progress line (by default it shows on a terminal once a call has taken a second)"},
    OptionEntry{OptionId::Rotate, "--rotate", 0, "90|-90|180", kConvert, "turn clockwise by 90, counter-clockwise by 90, or by 180",
               true},
    OptionEntry{OptionId::Flip, "--flip", 0, "horizontal|vertical", kConvert, "mirror left to right or top to bottom", true},
    OptionEntry{OptionId::Resize, "--resize", 0, "WxH|Wx|xH|P%", kConvert,
               "Lanczos resampling: WxH to exactly W by H pixels; Wx or xH to that width or height and P% "
               "by P percent, keeping the aspect ratio (a side is rounded half up, as ImageMagick does, "
               "and is at least 1)",
               true},
    OptionEntry{OptionId::Crop, "--crop", 0, "L,T,R,B", kConvert, "keep the box from column L and row T up to, not including, R and B",
               true},
    OptionEntry{OptionId::Dpi, "--dpi", 0, "X,Y", kConvert, "set the resolution kept as metadata; the pixels stay as they are",
               true},
    OptionEntry{OptionId::Help, "--help", 'h', "", kInfo | kRgba | kConvert, "this help; after a command, that command's help"},
};

}  // namespace

// A view of the table, not a copy, with the rows in the order written above.
std::span<const CommandEntry> commands() { return kCommands; }
std::span<const OptionEntry> options() { return kOptions; }

// Compares the whole name, case included: "info" finds its row, while "Info" and "inf" give null.
// The pointer leads into the static table, so the caller never frees it.
const CommandEntry* find_command(std::string_view name) {
    for (const CommandEntry& entry : kCommands)
        if (entry.name == name) return &entry;
    return nullptr;
}

// The mask of --jobs is 5: 5 & 4 is 4, so Convert takes it, and 5 & 2 is 0, so Rgba does not.
bool takes(Command command, const OptionEntry& option) { return (option.commands & unsigned(command)) != 0; }

std::string option_label(const OptionEntry& option) {
    // Both forms are three characters wide, which keeps the long names in one column: 'j' gives
    // "-j," and 0 gives three spaces.
    const std::string short_form = option.short_name ? std::string{'-', option.short_name, ','} : "   ";
    return short_form + " " + std::string(option.name);
}

}  // namespace orvelle_cli
