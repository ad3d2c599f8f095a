/*
 * Checks the texts of the window title and the status line, and the rounding that the DPI text
 * relies on.
 */
#include "document/status_rules.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using imaging::InfoMap;
using imaging::NumberPair;

// std::round would fail here, as it takes 72.5 to 73 and -2.5 to -3. Ties go to the even neighbour
// on both sides of zero.
TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
    const struct {
        double value;
        std::int64_t expected;
    } cases[] = {
        {72.5, 72}, {73.5, 74}, {299.9994, 300}, {72.4999, 72}, {0.5, 0}, {1.5, 2},
        {-0.5, 0},  {-1.5, -2}, {-2.5, -2},      {96.0, 96},    {71.51, 72},
    };
    for (const auto& c : cases) EXPECT_EQ(orvelle::round_half_even(c.value), c.expected) << c.value;
}

// The numbers of a pair are rounded separately, so 72.5 and 73.5 give 72x74. NaN has no integer to
// round to, so it is printed as "nan" and the other number still appears.
TEST(DpiText, PairsNumbersAndOtherValues) {
    const struct {
        const char* name;
        InfoMap info;
        const char* expected;
    } cases[] = {
        {"absent", {}, "72x72"},
        {"integer pair", {{"dpi", NumberPair{300, 150}}}, "300x150"},
        {"real pair ties to even", {{"dpi", NumberPair{72.5, 73.5}}}, "72x74"},
        {"real pair just below", {{"dpi", NumberPair{299.9994, 299.9994}}}, "300x300"},
        {"single real", {{"dpi", 96.0}}, "96"},
        {"single integer", {{"dpi", std::int64_t{120}}}, "120"},
        {"text", {{"dpi", std::string("high")}}, "high"},
        {"not a number", {{"dpi", NumberPair{std::nan(""), 72}}}, "nanx72"},
    };
    for (const auto& c : cases) EXPECT_EQ(orvelle::dpi_text(c.info), c.expected) << c.name;
}

TEST(WindowTitle, NamesTheFileBeforeTheProgram) {
    EXPECT_EQ(orvelle::window_title(std::nullopt), "Orvelle - Keldran");
    EXPECT_EQ(orvelle::window_title("photo.png"), "photo.png - Orvelle - Keldran");
}

TEST(StatusLine, ShowsUnknownForAMissingOrEmptyFormat) {
    // Designated initialisers have to follow the order in which the struct declares its members.
    orvelle::StatusSummary summary{.file_name = "a.png", .width = 640, .height = 480,
                                   .mode = "RGBA", .format = "PNG", .dpi = "72x72"};
    EXPECT_EQ(orvelle::status_line(summary), "a.png | 640x480 | RGBA | PNG | DPI: 72x72");
    summary.format = std::nullopt;
    EXPECT_EQ(orvelle::status_line(summary), "a.png | 640x480 | RGBA | Unknown | DPI: 72x72");
    summary.format = "";
    EXPECT_EQ(orvelle::status_line(summary), "a.png | 640x480 | RGBA | Unknown | DPI: 72x72");
}

}  // namespace
