/*
 * Chooses the encoder options for a save: the resolution comes from the image's info, and a
 * quality is added only where the codec and the command call for one.
 */
#include "document/save_rules.h"

#include "imaging/file.h"

namespace orvelle {

namespace {

// By the extension, as the encoder is chosen.
bool takes_quality(const std::string& extension, SaveCommand command) {
    const imaging::Codec* codec = imaging::codec_by_extension(extension);
    if (!codec) return false;
    // A codec marked Chosen gets the quality from Save As but not from Save; one marked Always
    // gets it from both.
    return codec->quality == imaging::QualityUse::Always ||
           (command == SaveCommand::SaveAs && codec->quality == imaging::QualityUse::Chosen);
}

}  // namespace

imaging::SaveOptions save_options(const imaging::InfoMap& info, const std::filesystem::path& path,
                                  SaveCommand command) {
    imaging::SaveOptions options;
    options.dpi = imaging::dpi_setting(info);
    if (takes_quality(imaging::extension_of(path), command)) options.quality = SAVE_QUALITY;
    return options;
}

}  // namespace orvelle
