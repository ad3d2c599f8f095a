#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/format_rules.h"
#include "document/save_rules.h"
#include "imaging/progress.h"
#include "tools/orvelle-cli/command_support.h"
#include "tools/orvelle-cli/commands.h"
#include "tools/orvelle-cli/interrupt.h"
#include "tools/orvelle-cli/jobs.h"
#include "tools/orvelle-cli/lossless_turn.h"
#include "tools/orvelle-cli/progress_line.h"

namespace orvelle_cli {

namespace {

namespace fs = std::filesystem;

std::string output_label(const std::string& output) {
    return output == kStandardStream ? "standard output" : imaging::display_name(output);
}

// One frame through the OPs, in the order given.
imaging::RasterImage edited(imaging::RasterImage image, const Invocation& call) {
    for (const Operation& operation : call.edits) image = apply_operation(image, operation);
    return image;
}

// What the target keeps of a picture that Convert's preparation may put on a
// new canvas (flattening starts without info): taken out of the picture's
// info, not copied, and given to the prepared one.
imaging::InfoMap take_metadata(imaging::RasterImage& image) {
    imaging::InfoMap kept;
    for (const char* key : {"icc_profile", "exif", "xmp"})
        if (auto entry = image.info().extract(key)) kept.insert(std::move(entry));
    return kept;
}

// A frame as it is written: with --format, exactly what the Convert command
// writes, at the dialog's quality unless one is given; without, like Save
// As: the image's DPI, JPEG and WebP at 95, a quality given winning.
imaging::FrameToWrite for_writing(imaging::RasterImage image, const Invocation& call, const std::string& output) {
    if (call.format) {
        imaging::InfoMap kept = take_metadata(image);
        orvelle::PreparedImage prepared = orvelle::prepare_for_format(
            std::move(image), *call.format, call.quality.value_or(orvelle::DEFAULT_CONVERT_QUALITY));
        prepared.image.info().merge(kept);
        return {std::move(prepared.image), prepared.options};
    }
    imaging::SaveOptions options = orvelle::save_options(image.info(), output, orvelle::SaveCommand::SaveAs);
    if (call.quality) options.quality = call.quality;
    return {std::move(image), options};
}

std::optional<std::string_view> format_of(const Invocation& call) {
    if (call.format) return *call.format;
    return std::nullopt;
}

// The encoder chosen by the extension refuses transparency its format cannot
// hold; --format is what flattens it.
template <typename Write>
void writing(const Invocation& call, const std::string& output, Write&& write) {
    about_file(output_label(output), [&] {
        try {
            write();
        } catch (const imaging::AlphaWouldBeLost& refused) {
            if (call.format) throw;
            throw imaging::Error(refused.what() + std::string("; use --format ") + refused.format());
        }
    });
}

void write_to_standard_output(const std::vector<std::uint8_t>& bytes) {
    write_out(bytes.data(), bytes.size());
    flush_out();
}

void write_picture(const imaging::FrameToWrite& frame, const Invocation& call, const std::string& output) {
    writing(call, output, [&] {
        if (output != kStandardStream) return imaging::save_image(frame.image, output, format_of(call), frame.options);
        write_to_standard_output(imaging::encode_image(frame.image, *call.format, frame.options));
    });
}

// The frames of an input, each read when the encoder asks for it, edited and
// prepared: only the frame at hand is held decoded.
class EditedFrames final : public imaging::FrameSequence {
public:
    EditedFrames(Source& source, imaging::ImageFile& file, const Invocation& call, const std::string& output)
        : source_(source), file_(file), call_(call), output_(output), count_(file.frame_count()) {}

    std::optional<imaging::FrameToWrite> next() override {
        if (next_ == count_) return std::nullopt;
        const int n = next_++;
        return about_file(source_.label(), [&] {
            if (n > 0) file_.seek(n);
            return for_writing(edited(file_.image(), call_), call_, output_);
        });
    }

private:
    Source& source_;
    imaging::ImageFile& file_;
    const Invocation& call_;
    const std::string& output_;
    int count_ = 0;
    int next_ = 0;
};

void write_frames(EditedFrames& frames, const Invocation& call, const std::string& output) {
    writing(call, output, [&] {
        if (output != kStandardStream) return imaging::save_frames(frames, output, format_of(call));
        write_to_standard_output(imaging::encode_frames(frames, *call.format));
    });
}

// The picture taken out of its file and edited. The file, with its reader and
// the copies of the file's tables a C library keeps (an ICC profile of any
// size), is gone before the encoder starts.
imaging::RasterImage edited_picture(imaging::ImageFile file, Source& source, const Invocation& call) {
    return about_file(source.label(), [&] { return edited(std::move(file).take_image(), call); });
}

// What a target that holds one picture says when it got the first of several.
std::string first_frame_note(const Source& source, const std::string& output, const imaging::Codec& target, int frames) {
    return "orvelle-cli: " + output_label(output) + ": " + std::string(target.name) +
           " holds one picture, so frame 0 of the " + std::to_string(frames) + " frames of " + source.label() +
           " was written; --frame N (0 to " + std::to_string(frames - 1) + ") picks another\n";
}

// Converts one input: the frame --frame names; without it every frame for a
// target that holds several (GIF, WebP, TIFF), else frame 0 with a note on
// standard error (returned, so that a batch prints it in its turn); a JPEG
// only turned, flipped or cropped is turned losslessly where it can be. The
// entries of an icon set (ICO, ICNS) are its sizes, not frames to carry over.
std::string convert_file(Source& source, const Invocation& call, const std::string& output) {
    if (const std::optional<imaging::Bytes> turned = turned_losslessly(source, call, output)) {
        about_file(output_label(output), [&] {
            if (output == kStandardStream) write_to_standard_output(*turned);
            else imaging::write_file_atomically(output, *turned);
        });
        return {};
    }
    imaging::ImageFile file = about_file(source.label(), [&] { return open_at_frame(source, call.frame.value_or(0)); });
    const int frames = call.frame ? 1 : file.frame_count();
    const imaging::Codec& target =
        *about_file(output_label(output), [&] { return &imaging::codec_for_saving(output, format_of(call)); });
    if (frames > 1 && target.write_frames && !file.codec().icon_set) {
        EditedFrames sequence(source, file, call, output);
        write_frames(sequence, call, output);
        return {};
    }
    imaging::RasterImage image = edited_picture(std::move(file), source, call);
    write_picture(for_writing(std::move(image), call, output), call, output);
    return frames > 1 && !target.write_frames ? first_frame_note(source, output, target, frames) : std::string();
}

// The files of one call: each input, where it goes, and for an input that
// cannot be converted at all the failure to report in its turn.
struct Plan {
    std::vector<Source> sources;
    // Left empty for an input that failed while planning; conflicts skips such entries.
    std::vector<std::string> outputs;
    // An empty string means no failure, so the vector needs an entry for every source, even in a
    // call with one input.
    std::vector<std::string> failures;
};

// The lambda throws rather than return null, which is what makes the dereference valid.
const imaging::Codec& codec_of(Source& source) {
    return *about_file(source.label(), [&] {
        const imaging::Codec* codec = source.detect_codec();
        if (!codec) throw imaging::Error("cannot identify image file " + source.label() + ": not a format this program reads");
        return codec;
    });
}

// Where one input goes in --out-dir: its name with the format's default extension.
std::string output_in_folder(const Invocation& call, Source& source) {
    // With --format the input is not examined here, so a file that cannot be read fails later, in
    // its own job. Without it the input's codec supplies the extension, by which write_as_saved
    // later picks the encoder, and the quality has to be checked per input.
    const imaging::Codec* codec = call.format ? imaging::codec_by_name(*call.format) : &codec_of(source);
    if (!call.format) check_quality_applies(call, codec->name);
    // stem drops only the last extension: "in/cat.v2.bmp" keeps "cat.v2".
    const std::string name = fs::path(source.argument()).filename().stem().string() + std::string(codec->extensions[0]);
    return (fs::path(*call.out_dir) / name).string();
}

// Device and inode name the file itself, so hard links and symbolic links to one file compare
// equal. None when stat fails, as for an output that does not exist yet.
std::optional<std::pair<dev_t, ino_t>> identity(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return std::pair{status.st_dev, status.st_ino};
}

// Two inputs that would be written to one file, or an output that is one of
// the inputs: each is a message, and the call stops before writing anything.
std::vector<std::string> conflicts(Plan& plan) {
    std::vector<std::optional<std::pair<dev_t, ino_t>>> inputs;
    for (const Source& source : plan.sources) inputs.push_back(identity(source.argument()));
    std::vector<std::string> found;
    std::map<std::string, std::size_t> claimed;  // each output, by the path it resolves to
    for (std::size_t i = 0; i < plan.outputs.size(); ++i) {
        const std::string& output = plan.outputs[i];
        if (output.empty()) continue;
        std::error_code error;
        // Outputs usually do not exist yet, so they are compared by resolved path, not by
        // identity. With --format PNG, a/cat.bmp and b/cat.gif claim the same path; the first
        // keeps the claim, and a third such input is also reported against the first.
        const auto [first, fresh] = claimed.emplace(fs::weakly_canonical(output, error).string(), i);
        if (!fresh)
            found.push_back(plan.sources[first->second].label() + " and " + plan.sources[i].label() +
                            " would both be written as " + imaging::display_name(output));
        const auto written = identity(output);
        // `written` must be tested: two empty optionals compare equal, so a new output would
        // otherwise match an input that cannot be found.
        for (std::size_t j = 0; written && j < inputs.size(); ++j)
            if (inputs[j] == written)
                found.push_back(imaging::display_name(output) + " would be written over the input " +
                                plan.sources[j].label());
    }
    return found;
}

Plan plan_out_dir(const Invocation& call) {
    const fs::path folder = *call.out_dir;
    std::error_code error;
    // A bad folder throws and ends the whole call, while a failure of one input below is stored in
    // its slot and leaves the others to be converted.
    if (!fs::is_directory(folder, error))
        throw imaging::Error("cannot write into " + imaging::display_name(folder) + ": " +
                             (fs::exists(folder, error) ? "it is not a folder" : "there is no such folder"));
    Plan plan;
    for (const std::string& input : call.inputs) plan.sources.emplace_back(input);
    plan.outputs.resize(plan.sources.size());
    plan.failures.resize(plan.sources.size());
    for (std::size_t i = 0; i < plan.sources.size(); ++i) {
        try {
            plan.outputs[i] = output_in_folder(call, plan.sources[i]);
        } catch (const imaging::Error& failure) {
            plan.failures[i] = failure.what();
        }
    }
    return plan;
}

ProgressLine::When progress_when(Invocation::Progress progress) {
    switch (progress) {
    case Invocation::Progress::Always: return ProgressLine::When::Always;
    case Invocation::Progress::Never: return ProgressLine::When::Never;
    case Invocation::Progress::WhenTerminal: break;
    }
    return ProgressLine::When::AfterASecond;
}

}  // namespace

int run_convert(const Invocation& call) {
    Plan plan;
    if (call.out_dir) {
        // A batch stops between files; one file's write is atomic by itself.
        stop_between_files_on_signals();
        plan = plan_out_dir(call);
        const std::vector<std::string> found = conflicts(plan);
        for (const std::string& conflict : found) report_error(conflict);
        if (!found.empty()) return 1;
    } else {
        plan.sources.emplace_back(call.inputs[0]);
        plan.outputs.push_back(call.output);
        plan.failures.emplace_back();
    }

    ProgressLine line(progress_when(call.progress), call.inputs);
    const auto convert_one = [&](std::size_t i) {
        if (!plan.failures[i].empty()) return JobResult{{}, plan.failures[i], {}};
        if (stop_requested()) return JobResult{};  // the program ends by the signal below
        line.started(i);
        const imaging::RowProgress rows(
            [&line, i](imaging::RowStage stage, int done, int total) { line.rows(i, stage, done, total); });
        std::string note;
        try {
            note = convert_file(plan.sources[i], call, plan.outputs[i]);
        } catch (...) {
            line.finished(i);
            throw;
        }
        line.finished(i);
        return JobResult{{}, {}, note};
    };
    int status = 0;
    run_jobs(
        plan.sources.size(), job_count(call.jobs.value_or(0), plan.sources.size()), convert_one,
        [&](std::size_t, JobResult& result) {
            if (!result.note.empty()) {
                line.clear();
                std::cerr << result.note;
            }
            if (result.error.empty()) return;
            line.clear();
            report_error(result.error);
            status = 1;
        },
        [&] { line.update(); });
    line.close();
    end_if_stopped();
    return status;
}

}  // namespace orvelle_cli
