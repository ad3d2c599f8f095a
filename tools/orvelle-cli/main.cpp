// orvelle-cli: image information, raw RGBA and conversion over the image
// library, for batch use and as the harness of tests and benchmarks.
// Exit status: 0 done, 1 an image or file operation failed, 2 bad arguments.
#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "document/format_rules.h"
#include "document/save_rules.h"
#include "imaging/error.h"
#include "imaging/file.h"
#include "imaging/ops/convert.h"
#include "tools/orvelle-cli/command_line.h"
#include "tools/orvelle-cli/edits.h"
#include "tools/orvelle-cli/info_json.h"

namespace {

using orvelle_cli::Invocation;

imaging::ImageFile open_at_frame(const Invocation& call) {
    imaging::ImageFile file = imaging::ImageFile::open(call.input);
    if (call.frame != 0) file.seek(call.frame);
    return file;
}

// A full disk or a closed pipe is a failure, not a silent exit 0.
void print(const std::string& text) {
    std::cout << text << std::flush;
    if (!std::cout) throw imaging::Error("cannot write to standard output");
}

void show_info(const Invocation& call) {
    const imaging::ImageFile file = open_at_frame(call);
    print(orvelle_cli::info_json(file.image(), file.frame_count()) + '\n');
}

void write_rgba(const Invocation& call) {
    const imaging::RasterImage rgba = imaging::convert(open_at_frame(call).image(), imaging::Mode::RGBA);
    for (int y = 0; y < rgba.height(); ++y)
        if (std::fwrite(rgba.const_row(y), 1, rgba.row_bytes(), stdout) != rgba.row_bytes()) break;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw imaging::Error("cannot write to standard output");
}

void convert(const Invocation& call) {
    imaging::RasterImage image = open_at_frame(call).image();
    for (const orvelle_cli::Edit& edit : call.edits) image = orvelle_cli::apply_edit(image, edit);
    if (call.format) {
        // Exactly what the Convert command writes, at the dialog's quality
        // unless one is given.
        orvelle::PreparedImage prepared = orvelle::prepare_for_format(
            image, *call.format, call.quality.value_or(orvelle::DEFAULT_CONVERT_QUALITY));
        imaging::save_image(prepared.image, call.output, *call.format, prepared.options);
    } else {
        // Like Save: the image's DPI, the encoder chosen by OUT's extension;
        // a quality only when one is given.
        imaging::SaveOptions options = orvelle::save_options(image.info(), call.output, orvelle::SaveCommand::Save);
        options.quality = call.quality;
        imaging::save_image(image, call.output, std::nullopt, options);
    }
}

int fail(const std::string& message) {
    std::cerr << "orvelle-cli: error: " << message << '\n';
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    Invocation call;
    try {
        call = orvelle_cli::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const orvelle_cli::UsageError& error) {
        std::cerr << orvelle_cli::usage() << "orvelle-cli: error: " << error.what() << '\n';
        return 2;
    }
    try {
        switch (call.command) {
        case Invocation::Command::Help: print(orvelle_cli::usage()); break;
        case Invocation::Command::Info: show_info(call); break;
        case Invocation::Command::Rgba: write_rgba(call); break;
        case Invocation::Command::Convert: convert(call); break;
        }
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    return 0;
}
