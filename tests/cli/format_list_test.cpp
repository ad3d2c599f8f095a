// The interface table's texts name the formats as the registry has them, so a
// new format shows in orvelle-cli's help with its line in the registry; the
// manual page, the metainfo and the completion are made from the same lists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

#include "document/format_lists.h"
#include "document/format_rules.h"
#include "imaging/codecs/codec.h"
#include "tools/orvelle-cli/interface.h"

namespace {

using testing::HasSubstr;

std::string help_of(std::string_view option) {
    for (const orvelle_cli::OptionEntry& entry : orvelle_cli::options())
        if (entry.name == option) return std::string(entry.help);
    ADD_FAILURE() << "no option " << option;
    return {};
}

}  // namespace

TEST(FormatLists, FormatsHelpNamesEveryFormatItTakesAsTheRegistryHasThem) {
    EXPECT_THAT(help_of("--format"), HasSubstr(orvelle::format_names_sentence()));
}

TEST(FormatLists, QualitysHelpNamesExactlyTheFormatsWithAQuality) {
    const std::string help = help_of("--quality");
    for (const imaging::Codec* codec : imaging::all_codecs()) {
        const bool named = help.find(codec->save_as_label) != std::string::npos;
        EXPECT_EQ(named, codec->quality != imaging::QualityUse::None) << codec->name;
    }
}

// Every format once, in its list's order, the last after "or" or "and".
TEST(FormatLists, EachListHoldsEveryFormatInItsOrder) {
    const std::string names = orvelle::format_names_sentence();
    std::size_t at = 0;
    for (const orvelle::SupportedFormat& format : orvelle::SUPPORTED_FORMATS) {
        const std::size_t found = names.find(std::string(format.name), at);
        ASSERT_NE(found, std::string::npos) << format.name << " in " << names;
        at = found + format.name.size();
    }
    EXPECT_THAT(names, HasSubstr(" or " + std::string(orvelle::SUPPORTED_FORMATS.back().name)));

    const std::string labels = orvelle::format_labels_sentence();
    std::string words;
    at = 0;
    for (const imaging::Codec* codec : imaging::all_codecs()) {
        const std::size_t found = labels.find(std::string(codec->save_as_label), at);
        ASSERT_NE(found, std::string::npos) << codec->save_as_label << " in " << labels;
        at = found + codec->save_as_label.size();
        std::string word(codec->name);
        for (char& c : word) c = char(std::tolower(static_cast<unsigned char>(c)));
        words += (words.empty() ? "" : " ") + word;
    }
    EXPECT_THAT(labels, HasSubstr(" and " + std::string(imaging::all_codecs().back()->save_as_label)));
    EXPECT_EQ(orvelle::format_words(), words);
}
