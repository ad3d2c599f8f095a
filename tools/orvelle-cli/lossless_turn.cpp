/*
 * Decides whether a convert call can be done by rearranging a JPEG's coefficients and, if so,
 * returns the new file's bytes. The call's own settings are tested first, then its OPs are
 * translated into Steps, and only then is the source's format detected. An absent result is no
 * error: it leaves the work to the decode path. The resolution is tracked beside the steps,
 * because a quarter turn swaps its two axes.
 */
#include "tools/orvelle-cli/lossless_turn.h"

#include <vector>

#include "imaging/codecs/codec.h"
#include "imaging/codecs/jpeg/jpeg_transform.h"
#include "imaging/file.h"
#include "tools/orvelle-cli/command_support.h"

namespace orvelle_cli {

namespace {

// A given --format outranks the name: with --format jpeg, an output called out.png still counts as
// JPEG.
bool writes_jpeg(const Invocation& call, const std::string& output) {
    const imaging::Codec* codec =
        call.format ? imaging::codec_by_name(*call.format) : imaging::codec_by_extension(imaging::extension_of(output));
    return codec == &imaging::jpeg_codec();
}

// The OPs as lossless steps, and the resolution they leave: one set by
// --dpi (turned by the quarter turns after it), or the picture's own, turned
// by every quarter turn.
struct Steps {
    std::vector<imaging::jpeg::LosslessStep> steps;
    std::optional<imaging::NumberPair> dpi_set;
    bool swaps_own_dpi = false;

    // With --dpi 300,150 and then a turn by 90 the result is 150,300; with the turn first it stays
    // 300,150. Without --dpi, two quarter turns cancel out.
    void quarter_turn() {
        if (dpi_set) dpi_set = imaging::NumberPair{dpi_set->second, dpi_set->first};
        else swaps_own_dpi = !swaps_own_dpi;
    }
    std::optional<imaging::NumberPair> dpi(std::optional<imaging::NumberPair> own) const {
        if (dpi_set) return dpi_set;
        if (own && swaps_own_dpi) return imaging::NumberPair{own->second, own->first};
        return own;
    }
};

// Absent when an OP needs the pixels, or when there is no turn, flip or crop
// (--dpi alone stays a plain convert).
std::optional<Steps> lossless_steps(const std::vector<Operation>& operations) {
    using imaging::jpeg::Turn;
    Steps out;
    for (const Operation& operation : operations) {
        const orvelle::Edit* edit = std::get_if<orvelle::Edit>(&operation);
        if (!edit) return std::nullopt;
        if (const auto* rotate = std::get_if<orvelle::Rotate>(edit)) {
            const int degrees = orvelle::rotation(rotate->degrees).degrees;
            // A half turn leaves both resolutions on their axes.
            if (degrees != 180) out.quarter_turn();
            out.steps.emplace_back(Turn{degrees == 90 ? 6 : degrees == -90 ? 8 : 3});
        } else if (const auto* flip = std::get_if<orvelle::Flip>(edit)) {
            out.steps.emplace_back(Turn{flip->direction == orvelle::FlipDirection::Horizontal ? 2 : 4});
        } else if (const auto* crop = std::get_if<orvelle::Crop>(edit)) {
            out.steps.emplace_back(crop->box);
        } else if (const auto* set = std::get_if<orvelle::SetDpi>(edit)) {
            out.dpi_set = set->dpi;
        } else {
            // One edit without a lossless counterpart rules out the whole list, even when those
            // before it qualified.
            return std::nullopt;
        }
    }
    if (out.steps.empty()) return std::nullopt;
    return out;
}

}  // namespace

std::optional<imaging::Bytes> turned_losslessly(Source& source, const Invocation& call, const std::string& output) {
    if (call.quality || call.frame.value_or(0) != 0 || call.edits.empty() || !writes_jpeg(call, output)) return std::nullopt;
    return about_file(source.label(), [&]() -> std::optional<imaging::Bytes> {
        const std::optional<Steps> steps = lossless_steps(call.edits);
        if (!steps || source.detect_codec() != &imaging::jpeg_codec()) return std::nullopt;
        const std::shared_ptr<const imaging::InputFile> input = source.input();
        std::optional<imaging::NumberPair> own_dpi;
        // The picture's own resolution matters only when no --dpi replaces it, so otherwise this
        // header read is skipped.
        if (!steps->dpi_set) own_dpi = imaging::dpi_setting(imaging::read_input_header(*input, 0).frame.info);
        return input->read(
            [&] { return imaging::jpeg::transform_losslessly(input->bytes()->bytes, steps->steps, steps->dpi(own_dpi)); });
    });
}

}  // namespace orvelle_cli
