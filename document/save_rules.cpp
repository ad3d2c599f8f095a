#include "document/save_rules.h"

#include "imaging/file.h"

namespace orvelle {

namespace {

// By the extension, as the encoder is chosen: JPEG's always, WebP's for Save As.
bool takes_quality(const std::string& extension, SaveCommand command) {
    const imaging::Codec* codec = imaging::codec_by_extension(extension);
    if (codec == &imaging::jpeg_codec()) return true;
    return command == SaveCommand::SaveAs && codec == &imaging::webp_codec();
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
