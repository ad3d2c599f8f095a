/*
 * Checks which quality and DPI the save options carry for a given info map, target path and
 * command.
 */
#include "document/save_rules.h"

#include <gtest/gtest.h>

namespace {

using orvelle::SaveCommand;

// The extension is matched without regard to case and taken from the file name alone: the .jpg in
// "dir.jpg/a" belongs to a folder, and the name ".jpg" counts as having none.
TEST(SaveOptions, QualityByExtensionAndCommand) {
    const struct {
        const char* path;
        SaveCommand command;
        std::optional<int> quality;
    } cases[] = {
        {"a.jpg", SaveCommand::Save, 95},       {"a.JPG", SaveCommand::Save, 95},
        {"a.jpeg", SaveCommand::SaveAs, 95},    {"a.JPG", SaveCommand::SaveAs, 95},
        {"a.webp", SaveCommand::SaveAs, 95},    {"a.webp", SaveCommand::Save, std::nullopt},
        {"a.png", SaveCommand::SaveAs, std::nullopt}, {"dir.jpg/a", SaveCommand::SaveAs, std::nullopt},
        {".jpg", SaveCommand::Save, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orvelle::save_options({}, c.path, c.command).quality, c.quality) << c.path;
}

TEST(SaveOptions, DpiOnlyWhenTheImageCarriesOne) {
    EXPECT_FALSE(orvelle::save_options({}, "a.png", SaveCommand::Save).dpi);
    const imaging::NumberPair pair{300, 299.5};
    EXPECT_EQ(orvelle::save_options({{"dpi", pair}}, "a.icns", SaveCommand::Save).dpi, pair);
    // A single number stands for both directions, so 96.0 comes out as a pair.
    const imaging::NumberPair both{96.0, 96.0};
    EXPECT_EQ(orvelle::save_options({{"dpi", 96.0}}, "a.png", SaveCommand::SaveAs).dpi, both);
}

}  // namespace
