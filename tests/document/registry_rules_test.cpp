// Every rule of document/ that depends on the format, checked against each
// registered codec's declarations: a codec registered with its fields set
// gets the right file filters, Convert table row, preparation and save
// options without any other change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "document/format_rules.h"
#include "document/save_rules.h"
#include "imaging/codecs/codec.h"
#include "imaging/codecs/stored_form.h"
#include "support/test_support.h"

namespace {

using imaging::Codec;
using imaging::ConvertPreparation;
using imaging::Mode;
using imaging::QualityUse;

// The tests that go through the modes loop over this list, so a mode missing from it goes
// unchecked for all codecs.
constexpr Mode kAllModes[] = {Mode::One, Mode::L,    Mode::LA,  Mode::P,   Mode::RGB,
                              Mode::RGBA, Mode::CMYK, Mode::I16, Mode::I32, Mode::F32};

// Joins the extensions into a file dialog pattern: .jpg and .jpeg become "*.jpg *.jpeg". The first
// gets no leading space because text is still empty.
std::string patterns(const Codec& codec) {
    std::string text;
    for (const std::string_view extension : codec.extensions) text += (text.empty() ? "*" : " *") + std::string(extension);
    return text;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Getting the same codec pointer back for each name and extension proves that no two codecs share
// one: the lookup could return just one of them, and the other would fail here. Equal table sizes,
// together with a matching row for each codec, then leave no room for a row without a codec.
TEST(RegistryRules, NamesAndExtensionsFindTheirCodecAndEveryCodecIsAConvertTarget) {
    ASSERT_EQ(orvelle::SUPPORTED_FORMATS.size(), imaging::all_codecs().size());
    for (const Codec* codec : imaging::all_codecs()) {
        SCOPED_TRACE(std::string(codec->name));
        // The cast is needed because std::islower is undefined for a negative char. Digits and
        // punctuation pass; a lower-case letter does not.
        EXPECT_TRUE(std::ranges::none_of(codec->name, [](char c) { return std::islower(static_cast<unsigned char>(c)); }));
        ASSERT_FALSE(codec->extensions.empty());
        EXPECT_FALSE(codec->save_as_label.empty());
        EXPECT_EQ(imaging::codec_by_name(codec->name), codec);
        for (const std::string_view extension : codec->extensions) {
            EXPECT_EQ(extension.front(), '.');
            EXPECT_EQ(imaging::codec_by_extension(extension), codec) << extension;
        }
        const orvelle::SupportedFormat* row = orvelle::find_supported_format(codec->name);
        // Ends the test when the row is missing, as the next check reads through the pointer.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->extensions, codec->extensions);
    }
}

// A Save As entry is matched as one piece, label, patterns and closing ";;" separator, so a label
// paired with another codec's patterns fails. The separator has to follow the last codec's entry
// too.
TEST(RegistryRules, FileDialogFiltersCarryEachCodecsPatternsAndLabel) {
    const std::string open = orvelle::open_filter();
    const std::string save_as = orvelle::save_as_filter();
    for (const Codec* codec : imaging::all_codecs()) {
        SCOPED_TRACE(std::string(codec->name));
        EXPECT_TRUE(contains(open, patterns(*codec)));
        EXPECT_TRUE(contains(save_as, std::string(codec->save_as_label) + " (" + patterns(*codec) + ");;"));
    }
}

// Convert hands on the caller's number, 42 here, and Save As uses SAVE_QUALITY, both for a codec
// that declares some use of quality. Plain Save sets a quality just for QualityUse::Always, so a
// codec with another use gets none there.
TEST(RegistryRules, QualityGoesWhereTheCodecDeclaresOne) {
    for (const Codec* codec : imaging::all_codecs()) {
        SCOPED_TRACE(std::string(codec->name));
        const bool has_quality = codec->quality != QualityUse::None;
        EXPECT_EQ(orvelle::takes_convert_quality(codec->name), has_quality);
        const imaging::RasterImage image = test_support::pattern_image(Mode::RGB, 16, 16);
        EXPECT_EQ(orvelle::prepare_for_format(image, codec->name, 42).options.quality,
                  has_quality ? std::optional<int>(42) : std::nullopt);
        for (const std::string_view extension : codec->extensions) {
            const std::string path = "/pics/a" + std::string(extension);
            EXPECT_EQ(orvelle::save_options({}, path, orvelle::SaveCommand::SaveAs).quality,
                      has_quality ? std::optional<int>(orvelle::SAVE_QUALITY) : std::nullopt) << path;
            EXPECT_EQ(orvelle::save_options({}, path, orvelle::SaveCommand::Save).quality,
                      codec->quality == QualityUse::Always ? std::optional<int>(orvelle::SAVE_QUALITY) : std::nullopt)
                << path;
        }
    }
}

TEST(RegistryRules, ConvertPreparesEveryModeAsTheCodecDeclares) {
    for (const Codec* codec : imaging::all_codecs())
        for (const Mode mode : kAllModes) {
            SCOPED_TRACE(std::string(codec->name) + " from " + std::string(imaging::mode_name(mode)));
            imaging::RasterImage image = test_support::pattern_image(mode, 16, 16);
            // Set on each picture so that the checks below can tell a DPI that is carried over
            // from one that is lost or held back.
            image.info()["dpi"] = imaging::NumberPair{150, 150};
            const orvelle::PreparedImage prepared = orvelle::prepare_for_format(image, codec->name, 42);
            const bool transparent_or_palette = mode == Mode::RGBA || mode == Mode::LA || mode == Mode::P;
            const bool colour = mode == Mode::RGB || mode == Mode::RGBA;
            switch (codec->convert_preparation) {
                case ConvertPreparation::AsItIs:
                    // An equal buffer identity means that the very same pixels are handed on,
                    // without a conversion or a copy.
                    EXPECT_EQ(prepared.image.buffer_identity(), image.buffer_identity());
                    break;
                case ConvertPreparation::FlattenOnWhite:
                    if (transparent_or_palette) {
                        EXPECT_EQ(prepared.image.mode(), Mode::RGB);
                        // flatten_on_white returns a picture with an empty info map, so a
                        // preparation built on it has to put the DPI back.
                        EXPECT_TRUE(prepared.image.info().contains("dpi")) << "the picture's DPI is kept";
                    } else {
                        EXPECT_EQ(prepared.image.buffer_identity(), image.buffer_identity());
                    }
                    break;
                case ConvertPreparation::RgbOrRgba:
                    // RGB and RGBA pass through untouched. The other modes go to RGBA, even those
                    // that have no alpha, such as L or CMYK.
                    if (colour) {
                        EXPECT_EQ(prepared.image.buffer_identity(), image.buffer_identity());
                    } else {
                        EXPECT_EQ(prepared.image.mode(), Mode::RGBA);
                    }
                    break;
            }
            // The picture has a DPI in each round, so it is the codec's flag that decides whether
            // the options hold one.
            EXPECT_EQ(prepared.options.dpi.has_value(), codec->convert_passes_dpi);
        }
}

// For a preferred side of 16, a 16 by 16 picture raises no question and 16 by 17 does, because it
// is not square. 17 by 17 raises one too, unless 17 is itself a preferred side, which is why the
// list is searched first. A codec without preferred sides accepts whatever size it is given here.
TEST(RegistryRules, ConvertAsksAboutSizesOutsideTheCodecsPreferredSides) {
    for (const Codec* codec : imaging::all_codecs()) {
        SCOPED_TRACE(std::string(codec->name));
        // Quality has no part in the size question, so none is passed.
        const auto asks = [&](int width, int height) {
            return orvelle::prepare_for_format(test_support::pattern_image(Mode::RGBA, width, height), codec->name,
                                               std::nullopt)
                .needs_size_question;
        };
        if (codec->preferred_sides.empty()) {
            EXPECT_FALSE(asks(64, 64));
            EXPECT_FALSE(asks(100, 30));
            continue;
        }
        for (const int side : codec->preferred_sides) {
            EXPECT_FALSE(asks(side, side)) << side;
            EXPECT_TRUE(asks(side, side + 1)) << side << " by " << side + 1;
            if (std::ranges::find(codec->preferred_sides, side + 1) == codec->preferred_sides.end()) {
                EXPECT_TRUE(asks(side + 1, side + 1)) << side + 1;
            }
        }
    }
}

// The path is made up, so the answer has to come from its extension.
TEST(RegistryRules, IconSetsAreShownAtIconSize) {
    for (const Codec* codec : imaging::all_codecs())
        for (const std::string_view extension : codec->extensions) {
            const std::string path = "/pics/a" + std::string(extension);
            EXPECT_EQ(orvelle::has_icon_extension(path), codec->icon_set) << path;
        }
}

// The layouts a codec declares are what its encoder keeps: stored_form hands
// exactly those modes through untouched.
TEST(RegistryRules, StoredLayoutsPassTheirModesThrough) {
    for (const Codec* codec : imaging::all_codecs())
        for (const Mode mode : kAllModes) {
            SCOPED_TRACE(std::string(codec->name) + " from " + std::string(imaging::mode_name(mode)));
            const imaging::RasterImage image = test_support::pattern_image(mode, 8, 8);
            // Beyond sharing the buffer, a real encode with default options has to accept the
            // mode. A codec therefore cannot declare a layout that its own encoder refuses.
            if (codec->stores.modes.contains(mode)) {
                EXPECT_EQ(imaging::stored_form(image, *codec).buffer_identity(), image.buffer_identity());
                EXPECT_NO_THROW(codec->encode(image, {}));
            } else if (mode != Mode::LA && mode != Mode::RGBA) {
                EXPECT_NE(imaging::stored_form(image, *codec).mode(), mode);
            }
        }
}

}  // namespace
