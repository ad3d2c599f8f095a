/*
 * Checks the rules that stand between a picture and a chosen file format: the path proposed for
 * it, the filter texts of the file dialogs, which paths count as icons, and what
 * prepare_for_format does to pixels and save options. Most tests loop over a table of cases and
 * name the failing case in the message. They share no state, so their order does not matter. Where
 * a picture must pass through untouched, the tests compare buffer identity, which also rules out
 * an equal copy.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "document/format_rules.h"
#include "imaging/ops/convert.h"
#include "support/test_support.h"

namespace {

using imaging::Mode;

// The lookup result is dereferenced unchecked, so pass only names that are in the table of
// supported formats.
const orvelle::SupportedFormat& format(std::string_view name) { return *orvelle::find_supported_format(name); }

// Only the last extension is replaced, so archive.tar.gz keeps its .tar. The dot that starts
// .hidden and the one in the folder pics.d do not begin an extension, and there the new one is
// appended. A .jpeg file still becomes .jpg when the format stays JPEG.
TEST(ProposedPath, ReplacesOrAppendsTheDefaultExtension) {
    struct Case {
        const char* path;
        const char* format;
        const char* expected;
    };
    for (const Case& c : {Case{"/pics/photo.jpeg", "JPEG", "/pics/photo.jpg"},
                          Case{"/pics/photo.jpeg", "TIFF", "/pics/photo.tiff"},
                          Case{"/pics/archive.tar.gz", "PNG", "/pics/archive.tar.png"},
                          Case{"/pics/noext", "WEBP", "/pics/noext.webp"},
                          Case{"/pics/.hidden", "GIF", "/pics/.hidden.gif"},
                          Case{"/pics.d/scan", "BMP", "/pics.d/scan.bmp"}})
        EXPECT_EQ(orvelle::proposed_path(c.path, format(c.format)), c.expected) << c.path << " " << c.format;
}

// The table of formats, its filters and the two file dialogs' filters are
// generated from the codec registry; these are the texts the dialogs must get.
TEST(SupportedFormats, AreTheConvertTableInItsOrderWithItsFilters) {
    // The order inside each extension list counts: the first is the default that a proposed path
    // gets, .jpg for JPEG and .tiff for TIFF.
    const struct {
        const char* name;
        std::vector<std::string_view> extensions;
        const char* filter;
    } rows[] = {
        {"JPEG", {".jpg", ".jpeg"}, "JPEG (*.jpg *.jpeg);;All Files (*.*)"},
        {"PNG", {".png"}, "PNG (*.png);;All Files (*.*)"},
        {"GIF", {".gif"}, "GIF (*.gif);;All Files (*.*)"},
        {"BMP", {".bmp"}, "BMP (*.bmp);;All Files (*.*)"},
        {"TIFF", {".tiff", ".tif"}, "TIFF (*.tiff *.tif);;All Files (*.*)"},
        {"ICO", {".ico"}, "ICO (*.ico);;All Files (*.*)"},
        {"ICNS", {".icns"}, "ICNS (*.icns);;All Files (*.*)"},
        {"WEBP", {".webp"}, "WEBP (*.webp);;All Files (*.*)"},
    };
    // Stops the test on a mismatch, because the loop uses one index for both tables and would run
    // past the shorter one.
    ASSERT_EQ(orvelle::SUPPORTED_FORMATS.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const orvelle::SupportedFormat& format = orvelle::SUPPORTED_FORMATS[i];
        EXPECT_EQ(format.name, rows[i].name);
        EXPECT_EQ(format.extensions, rows[i].extensions) << rows[i].name;
        EXPECT_EQ(orvelle::save_filter(format), rows[i].filter);
    }
}

// These lists keep an order of their own, with PNG ahead of JPEG, unlike the convert table. The
// save filter also writes WebP where the format's name is WEBP.
TEST(FileDialogFilters, OpenAndSaveAsListEveryCodec) {
    EXPECT_EQ(orvelle::open_filter(),
              "Image Files (*.png *.jpg *.jpeg *.gif *.bmp *.tiff *.tif *.ico *.icns *.webp);;All Files (*.*)");
    EXPECT_EQ(orvelle::save_as_filter(),
              "PNG (*.png);;JPEG (*.jpg *.jpeg);;GIF (*.gif);;BMP (*.bmp);;TIFF (*.tiff *.tif);;"
              "ICO (*.ico);;ICNS (*.icns);;WebP (*.webp);;All Files (*.*)");
}

// PNG is known, so the throw comes from the second name: one unknown name is enough to refuse the
// whole list.
TEST(FormatsInOrder, RefusesANameNoCodecHas) {
    EXPECT_THROW(orvelle::formats_in_order({"PNG", "JPEG2000"}), std::logic_error);
}

// The two rules part at /pics/.ico: its text ends in .ico, but a name that is only a leading dot
// and letters has no extension, so the view does not treat it as an icon. Both rules ignore case,
// need the dot and look at the end only, so app.ico.png matches neither.
TEST(IconPaths, OpenGoesByThePathsTextAndTheViewByTheExtension) {
    const struct {
        const char* path;
        bool ico_pass;
        bool icns_pass;
        bool icon_view;
    } cases[] = {
        {"/pics/app.ico", true, false, true},       {"/pics/APP.ICO", true, false, true},
        {"/pics/app.Icns", false, true, true},      {"/pics/.ico", true, false, false},
        {"/pics/app.ico.png", false, false, false}, {"/pics/appico", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orvelle::path_ends_with_extension(c.path, imaging::ico_codec()), c.ico_pass) << c.path;
        EXPECT_EQ(orvelle::path_ends_with_extension(c.path, imaging::icns_codec()), c.icns_pass) << c.path;
        EXPECT_EQ(orvelle::has_icon_extension(c.path), c.icon_view) << c.path;
    }
}

TEST(PrepareForFormat, FlattensTransparencyOnlyForJpegAndBmp) {
    imaging::RasterImage rgba = test_support::pattern_image(Mode::RGBA, 5, 4);
    for (const char* name : {"JPEG", "BMP"})
        EXPECT_EQ(orvelle::prepare_for_format(rgba, name, 90).image.mode(), Mode::RGB) << name;
    for (const char* name : {"PNG", "TIFF", "WEBP", "GIF", "ICO"}) {
        const auto prepared = orvelle::prepare_for_format(rgba, name, 90);
        EXPECT_EQ(prepared.image.buffer_identity(), rgba.buffer_identity()) << name << " is passed unchanged";
    }
    // Grey has no alpha to flatten, so even JPEG gets the very same buffer.
    const imaging::RasterImage grey = test_support::pattern_image(Mode::L, 5, 4);
    EXPECT_EQ(orvelle::prepare_for_format(grey, "JPEG", 90).image.buffer_identity(), grey.buffer_identity());
}

// RGB stays RGB and the other modes tried here become RGBA. Being square does not spare the
// question: 16, 256 and 1024 pass without it, while 64 x 64 and 100 x 100 ask, as does 256 x 128.
TEST(PrepareForFormat, IcnsIsRgbOrRgbaAndAsksForOddSizes) {
    struct Case {
        Mode mode;
        int width, height;
        Mode written;
        bool asks;
    };
    for (const Case& c : {Case{Mode::RGBA, 256, 256, Mode::RGBA, false}, Case{Mode::RGB, 1024, 1024, Mode::RGB, false},
                          Case{Mode::L, 16, 16, Mode::RGBA, false}, Case{Mode::P, 64, 64, Mode::RGBA, true},
                          Case{Mode::RGBA, 100, 100, Mode::RGBA, true}, Case{Mode::RGB, 256, 128, Mode::RGB, true}}) {
        const auto prepared = orvelle::prepare_for_format(test_support::pattern_image(c.mode, c.width, c.height),
                                                          "ICNS", 95);
        EXPECT_EQ(prepared.image.mode(), c.written) << c.width << "x" << c.height;
        EXPECT_EQ(prepared.needs_size_question, c.asks) << c.width << "x" << c.height;
    }
}

TEST(PrepareForFormat, DpiFromTheImageExceptIcnsQualityOnlyForJpegAndWebp) {
    imaging::RasterImage image = test_support::pattern_image(Mode::RGBA, 16, 16);
    // A fractional, uneven pair, so rounding it or using one number for both axes would be
    // noticed.
    const imaging::NumberPair dpi{299.5, 300};
    image.info()["dpi"] = dpi;
    struct Case {
        const char* format;
        bool dpi;
        bool quality;
    };
    for (const Case& c : {Case{"JPEG", true, true}, Case{"WEBP", true, true}, Case{"PNG", true, false},
                          Case{"BMP", true, false}, Case{"ICNS", false, false}}) {
        const auto options = orvelle::prepare_for_format(image, c.format, 42).options;
        EXPECT_EQ(options.dpi.has_value(), c.dpi) << c.format;
        // For ICNS the optional is empty, so the pair is read only where one is expected.
        if (c.dpi) {
            EXPECT_EQ(*options.dpi, dpi) << c.format << " passes the stored pair unchanged";
        }
        // The 42 is handed in for every format, and those without a quality setting must drop it
        // and leave the option unset.
        EXPECT_EQ(options.quality, c.quality ? std::optional<int>(42) : std::nullopt) << c.format;
    }
    // With no quality given, JPEG's option stays empty too; no default is filled in at this stage.
    EXPECT_FALSE(orvelle::prepare_for_format(image, "JPEG", std::nullopt).options.quality);
}

}  // namespace
