/*
 * Checks the texts of the picture information table, first through the functions for single values
 * and then as the rows that info_rows builds. The row tests fill a small RasterImage and its info
 * map by hand and compare keys and values in order. One test changes the C locale, which belongs
 * to the whole process, and has to put it back before it ends.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "document/info_rules.h"
#include "tests/support/run_command.h"
#include "tests/support/test_support.h"

namespace info_rules = orvelle::info_rules;

namespace {

// The unit follows from the byte count and not from the rounded number, so 1048575 bytes, one
// short of a mebibyte, print as 1024.00 KB.
TEST(InfoFileSize, SwitchesUnitsAtOneKibibyteAndOneMebibyte) {
    EXPECT_EQ(info_rules::file_size_text(0), "0 bytes");
    EXPECT_EQ(info_rules::file_size_text(1023), "1023 bytes");
    EXPECT_EQ(info_rules::file_size_text(1024), "1.00 KB");
    EXPECT_EQ(info_rules::file_size_text(1048575), "1024.00 KB");
    EXPECT_EQ(info_rules::file_size_text(1048576), "1.00 MB");
    EXPECT_EQ(info_rules::file_size_text(std::nullopt), "Not available");
}

// Qt sets the C library's locale from the environment at start-up, so the
// numbers must not follow a decimal-comma locale. The locale is compiled into
// a temporary folder: the test needs none installed system-wide.
TEST(InfoNumbers, KeepTheirDecimalPointUnderADecimalCommaLocale) {
    const test_support::TempDir dir;
    test_support::run_command("localedef -c -i de_DE -f UTF-8 " +
                              test_support::shell_quoted((dir.path() / "de_DE.UTF-8").string()));
    // Has to be set before the setlocale call that loads the locale, because that call searches
    // this folder.
    setenv("LOCPATH", dir.path().c_str(), 1);
    // Copied into a string, since a later setlocale call may overwrite the text behind the
    // returned pointer.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        unsetenv("LOCPATH");
        GTEST_SKIP() << "localedef could not build de_DE.UTF-8";
    }
    // Shows that the comma locale is really in force. Without it, the checks on size and count
    // would also pass under a locale with a decimal point.
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.2f", 1.5);
    const std::string size = info_rules::file_size_text(1536);
    const std::string count = info_rules::pixel_count_text(1200, 1000);
    // Restored before the expectations, which work on texts gathered while the comma locale was
    // active.
    std::setlocale(LC_ALL, previous.c_str());
    unsetenv("LOCPATH");

    EXPECT_STREQ(printed, "1,50") << "the locale should use a decimal comma";
    EXPECT_EQ(size, "1.50 KB");
    EXPECT_EQ(count, "1.20 Megapixels");
}

// 1200 by 768 has the common divisor 48, which gives 25:16, and its pixels are printed in full
// with separators. 1000 by 1000 reaches one million and is shown in megapixels, while 999 by 1000
// stays a plain count.
TEST(InfoPictureSize, AspectRatioByGcdAndPixelCount) {
    struct Case {
        int width, height;
        const char* ratio;
        const char* count;
    };
    for (const Case& c : {Case{1200, 1000, "6:5", "1.20 Megapixels"}, Case{1200, 768, "25:16", "921,600"},
                          Case{1000, 1000, "1:1", "1.00 Megapixels"}, Case{1024, 768, "4:3", "786,432"},
                          Case{999, 1000, "999:1000", "999,000"}, Case{10, 99, "10:99", "990"},
                          Case{1, 1, "1:1", "1"}}) {
        EXPECT_EQ(info_rules::aspect_ratio_text(c.width, c.height), c.ratio) << c.width << "x" << c.height;
        EXPECT_EQ(info_rules::pixel_count_text(c.width, c.height), c.count) << c.width << "x" << c.height;
    }
}

// The lookup is case-sensitive, so "rgb" finds no entry and comes back as given.
TEST(InfoModeDescription, TableMatchesExactlyAndOtherModesShowTheirName) {
    EXPECT_EQ(info_rules::mode_description("RGBA"), "True Color with Alpha (32-bit)");
    EXPECT_EQ(info_rules::mode_description("1"), "1-bit pixels, black and white");
    EXPECT_EQ(info_rules::mode_description("LA"), "LA");
    EXPECT_EQ(info_rules::mode_description("rgb"), "rgb");
}

// 299.5 and 300.5 both lie halfway and both go to the even 300; 96.5 likewise becomes 96. An empty
// map gives the default of 72.
TEST(InfoDpi, PairsRoundToEvenSingleNumbersRoundOthersShowTheirText) {
    imaging::InfoMap info;
    EXPECT_EQ(info_rules::dpi_text(info), "72 \u00D7 72");
    info["dpi"] = imaging::NumberPair{299.5, 300.5};
    EXPECT_EQ(info_rules::dpi_text(info), "300 \u00D7 300");
    info["dpi"] = 96.5;
    EXPECT_EQ(info_rules::dpi_text(info), "96");
    info["dpi"] = std::string("unknown");
    EXPECT_EQ(info_rules::dpi_text(info), "unknown");
}

std::vector<std::string> keys(const std::vector<info_rules::Row>& rows) {
    std::vector<std::string> out;
    for (const info_rules::Row& row : rows) out.push_back(row.key);
    return out;
}

// The rows shown for a picture without quality or compression entries. An optional row is added
// after these.
const std::vector<std::string> BASE_KEYS = {"Filename:",   "Location:", "File Size:", "Dimensions:", "Aspect Ratio:",
                                            "Format:",     "Color Mode:", "DPI:",     "Total Pixels:"};

TEST(InfoRows, QualityOnlyForJpegCompressionForAnyFormat) {
    imaging::RasterImage image(imaging::Mode::RGB, 4, 3);
    image.set_format("JPEG");
    EXPECT_EQ(keys(info_rules::info_rows(image, "/pics/a.jpg", 10)), BASE_KEYS);

    image.info()["quality"] = std::int64_t{87};
    auto rows = info_rules::info_rows(image, "/pics/a.jpg", 10);
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows.back().key, "JPEG Quality:");
    EXPECT_EQ(rows.back().value, "87");

    // The quality entry set above is still in the map. Ten rows instead of eleven show that it is
    // left out once the format is not JPEG.
    image.set_format("PNG");
    image.info()["compression"] = std::string("deflate");
    rows = info_rules::info_rows(image, "/pics/a.png", 10);
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows.back().key, "Compression:");
    EXPECT_EQ(rows.back().value, "deflate");
}

// No format is set, hence "Unknown". The location is the folder without a trailing slash, and 2048
// bytes divide to exactly 2.00 KB.
TEST(InfoRows, ValuesOfTheFirstNineRows) {
    imaging::RasterImage image(imaging::Mode::LA, 1200, 1000);
    image.info()["dpi"] = imaging::NumberPair{72.0, 72.0};
    const auto rows = info_rules::info_rows(image, "/pics/holiday/beach.png", 2048);
    std::vector<std::string> values;
    for (const auto& row : rows) values.push_back(row.value);
    EXPECT_EQ(values, (std::vector<std::string>{"beach.png", "/pics/holiday", "2.00 KB", "1200 \u00D7 1000 pixels",
                                                "6:5", "Unknown", "LA", "72 \u00D7 72", "1.20 Megapixels"}));
}

// The compression entry is a way to send a real number through info_rows, where it forms the last
// row. 72.0 keeps its decimal and so still reads as a real, and 0.1 shows no binary rounding
// digits.
TEST(InfoValueText, RealsShortestWholeRealsKeepOneDecimal) {
    imaging::RasterImage image(imaging::Mode::RGB, 1, 1);
    image.info()["compression"] = 72.0;
    EXPECT_EQ(info_rules::info_rows(image, "/a.png", 1).back().value, "72.0");
    image.info()["compression"] = 0.1;
    EXPECT_EQ(info_rules::info_rows(image, "/a.png", 1).back().value, "0.1");
}

}  // namespace
