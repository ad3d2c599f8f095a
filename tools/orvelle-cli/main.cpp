// orvelle-cli: image information, raw RGBA and conversion over the image
// library, for batch use and as the harness of tests and benchmarks.
// Exit status: 0 done, 1 an image or file operation failed, 2 bad arguments.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "document/edit.h"
#include "document/format_rules.h"
#include "document/save_rules.h"
#include "imaging/error.h"
#include "imaging/file.h"
#include "imaging/ops/convert.h"
#include "imaging/ops/crop.h"
#include "imaging/ops/display.h"
#include "tools/orvelle-cli/command_line.h"
#include "tools/orvelle-cli/help.h"
#include "tools/orvelle-cli/info_json.h"

namespace {

using orvelle_cli::Invocation;

// Runs one step on `path`'s behalf: a failure whose message does not name the
// file yet gets its name in front.
template <typename Step>
auto about_file(const std::string& path, Step&& step) {
    try {
        return step();
    } catch (const imaging::Error& error) {
        const std::string message = error.what();
        if (message.find("'" + path + "'") != std::string::npos) throw;
        throw imaging::Error("'" + path + "': " + message);
    }
}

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

// From the headers alone: no pixels are decoded.
void show_info(const Invocation& call) {
    const imaging::FileHeader header =
        about_file(call.input, [&] { return imaging::read_file_header(call.input, call.frame); });
    print(orvelle_cli::info_json(header) + '\n');
}

// Converted and written a band of rows at a time, so a large picture is held
// once and not beside a full-size RGBA copy of itself.
void write_rgba(const Invocation& call) {
    constexpr std::size_t kBandBytes = 32u << 20;
    const imaging::RasterImage image = about_file(call.input, [&] { return open_at_frame(call).image(); });
    const int band_rows = int(std::max<std::size_t>(1, kBandBytes / (std::size_t(image.width()) * 4)));
    for (int top = 0; top < image.height(); top += band_rows) {
        const imaging::Box rows{0, top, image.width(), std::min(image.height(), top + band_rows)};
        const imaging::RasterImage rgba = about_file(call.input, [&] {
            const imaging::RasterImage band = imaging::crop(image, rows);
            return imaging::convert(call.display ? imaging::display_image(band) : band, imaging::Mode::RGBA);
        });
        for (int y = 0; y < rgba.height(); ++y)
            if (std::fwrite(rgba.const_row(y), 1, rgba.row_bytes(), stdout) != rgba.row_bytes())
                throw imaging::Error("cannot write to standard output");
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw imaging::Error("cannot write to standard output");
}

void write_as_saved(const imaging::RasterImage& image, const Invocation& call) {
    // Like Save As: the image's DPI, the encoder chosen by OUT's extension,
    // JPEG and WebP at 95; a quality given wins.
    imaging::SaveOptions options = orvelle::save_options(image.info(), call.output, orvelle::SaveCommand::SaveAs);
    if (call.quality) options.quality = call.quality;
    try {
        imaging::save_image(image, call.output, std::nullopt, options);
    } catch (const imaging::AlphaWouldBeLost& refused) {
        throw imaging::Error(refused.what() + std::string("; use --format ") + refused.format());
    }
}

void convert(const Invocation& call) {
    imaging::RasterImage image = about_file(call.input, [&] {
        imaging::RasterImage opened = open_at_frame(call).image();
        for (const orvelle::Edit& edit : call.edits) opened = orvelle::apply_edit(opened, edit);
        return opened;
    });
    about_file(call.output, [&] {
        if (!call.format) return write_as_saved(image, call);
        // Exactly what the Convert command writes, at the dialog's quality
        // unless one is given.
        orvelle::PreparedImage prepared = orvelle::prepare_for_format(
            image, *call.format, call.quality.value_or(orvelle::DEFAULT_CONVERT_QUALITY));
        imaging::save_image(prepared.image, call.output, *call.format, prepared.options);
    });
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
        if (call.action == Invocation::Action::Version) {
            print(orvelle_cli::version_text());
        } else if (call.action == Invocation::Action::Help) {
            print(call.command ? orvelle_cli::command_help(*call.command) : orvelle_cli::full_help());
        } else {
            switch (*call.command) {
            case orvelle_cli::Command::Info: show_info(call); break;
            case orvelle_cli::Command::Rgba: write_rgba(call); break;
            case orvelle_cli::Command::Convert: convert(call); break;
            }
        }
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    return 0;
}
