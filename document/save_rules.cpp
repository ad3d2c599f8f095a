#include "document/save_rules.h"

#include <variant>

#include "imaging/file.h"

namespace orvelle {

namespace {

// The "dpi" entry as an encoder option: a pair as it is, a single number for
// both axes; any other value cannot be written as a resolution.
std::optional<imaging::NumberPair> dpi_option(const imaging::InfoMap& info) {
    const auto found = info.find("dpi");
    if (found == info.end()) return std::nullopt;
    const imaging::InfoValue& value = found->second;
    if (const auto* pair = std::get_if<imaging::NumberPair>(&value)) return *pair;
    if (const auto* integer = std::get_if<std::int64_t>(&value))
        return imaging::NumberPair{*integer, *integer};
    if (const auto* real = std::get_if<double>(&value)) return imaging::NumberPair{*real, *real};
    return std::nullopt;
}

bool takes_quality(const std::string& extension, SaveCommand command) {
    if (extension == ".jpg" || extension == ".jpeg") return true;
    return command == SaveCommand::SaveAs && extension == ".webp";
}

}  // namespace

imaging::SaveOptions save_options(const imaging::InfoMap& info, const std::filesystem::path& path,
                                  SaveCommand command) {
    imaging::SaveOptions options;
    options.dpi = dpi_option(info);
    if (takes_quality(imaging::extension_of(path), command)) options.quality = SAVE_QUALITY;
    return options;
}

}  // namespace orvelle
