// The JSON of `orvelle-cli info` stays valid whatever bytes a text holds.
#include <gtest/gtest.h>

#include <string>

#include "imaging/file.h"
#include "tools/orvelle-cli/info_json.h"

namespace {

// The header of a one-pixel grey PNG with `info`.
imaging::FileHeader one_pixel(imaging::InfoMap info) {
    return {"PNG", 1, {imaging::Mode::L, {1, 1}, std::move(info)}};
}

// The JSON of a one-pixel image whose only info entry is the text `value`.
std::string json_of_text(const std::string& value) { return orvelle_cli::info_json(one_pixel({{"text", value}})); }

TEST(InfoJson, TextsAreValidUtf8WhateverTheirBytes) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string json;
    };
    const Case cases[] = {
        {"quote and backslash", "a\"b\\", R"("a\"b\\")"},
        {"control character", "\x01", R"("\u0001")"},
        {"two-byte sequence", "\xc3\xa9", "\"\xc3\xa9\""},
        {"four-byte sequence", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        {"lone continuation byte", "\x80", R"("\u0080")"},
        {"lead byte past U+10FFFF", "\xf5\x80\x80", R"("\u00f5\u0080\u0080")"},
        {"overlong three-byte form", "\xe0\x80\x80", R"("\u00e0\u0080\u0080")"},
        {"surrogate", "\xed\xa0\x80", R"("\u00ed\u00a0\u0080")"},
        {"code point past U+10FFFF", "\xf4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"},
        {"truncated sequence", "\xe2\x82", R"("\u00e2\u0082")"},
    };
    for (const Case& c : cases)
        EXPECT_NE(json_of_text(c.bytes).find("\"text\": " + c.json + "}"), std::string::npos)
            << c.name << ": " << json_of_text(c.bytes);
}

TEST(InfoJson, RealsKeepADecimalPointIntegersDoNot) {
    const imaging::FileHeader header =
        one_pixel({{"dpi", imaging::NumberPair{300, 1e5}}, {"quality", std::int64_t{95}}});
    EXPECT_EQ(orvelle_cli::info_json(header),
              R"({"format": "PNG", "mode": "L", "width": 1, "height": 1, "frames": 1, )"
              R"("info": {"dpi": [300, 100000.0], "quality": 95}})");
}

}  // namespace
