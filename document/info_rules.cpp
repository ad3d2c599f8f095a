/*
 * Builds the information dialog's rows from an image, its path and its file size, with one
 * function for each text that needs a calculation or a lookup. info_rows calls them and sets the
 * order: the fixed rows come first, then those that depend on the image's info entries. Missing
 * values become a text such as "Unknown", so the fixed rows are present for every image.
 */
#include "document/info_rules.h"

#include <charconv>
#include <map>
#include <numeric>
#include <variant>

#include "document/dpi_rules.h"

namespace orvelle::info_rules {

namespace {

const std::string TIMES = "\u00D7";

// std::to_chars, unlike printf, ignores the locale Qt sets from the environment:
// the point stays a point under a decimal-comma locale.
std::string two_decimals(double value) {
    // 64 characters are enough because the callers pass scaled counts: even 2^64 bytes in MB has
    // only 14 digits before the point.
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    // std::to_chars writes no terminating zero, so the returned pointer marks the end of the text.
    return std::string(text, written.ptr);
}

// A minus sign is not a digit to group.
std::string with_digit_groups(std::int64_t value) {
    std::string grouped = std::to_string(value);
    const std::size_t first_digit = value < 0 ? 1 : 0;
    // Works from the right, so an inserted comma never shifts the positions still to come. 921600
    // has six digits: one comma goes in at 3, then the loop stops; -123456 gets its comma at 4,
    // after the sign and three digits.
    for (std::size_t at = grouped.size(); at > first_digit + 3; at -= 3) grouped.insert(at - 3, 1, ',');
    return grouped;
}

}  // namespace

std::string file_size_text(std::optional<std::uintmax_t> bytes) {
    if (!bytes) return "Not available";
    const std::uintmax_t n = *bytes;
    if (n < 1024) return std::to_string(n) + " bytes";
    // 1536 bytes give "1.50 KB". The unit is chosen before rounding, so 1048575 bytes read
    // "1024.00 KB".
    if (n < 1048576) return two_decimals(double(n) / 1024.0) + " KB";
    return two_decimals(double(n) / 1048576.0) + " MB";
}

std::string aspect_ratio_text(int width, int height) {
    const int divisor = std::gcd(width, height);
    // The divisor is 0 only when both sides are 0, and dividing by it would be undefined. 1920 x
    // 1080 has divisor 120 and gives "16:9".
    if (divisor == 0) return "0:0";
    return std::to_string(width / divisor) + ":" + std::to_string(height / divisor);
}

std::string mode_description(std::string_view mode) {
    static const std::map<std::string_view, std::string_view> descriptions = {
        {"1", "1-bit pixels, black and white"},
        {"L", "Grayscale (8-bit)"},
        {"P", "Palette mode (8-bit)"},
        {"RGB", "True Color (24-bit)"},
        {"RGBA", "True Color with Alpha (32-bit)"},
        {"CMYK", "CMYK (32-bit)"},
        {"YCbCr", "YCbCr (24-bit)"},
        {"LAB", "LAB (24-bit)"},
        {"HSV", "HSV (24-bit)"},
        {"I", "Integer pixels (32-bit)"},
        {"F", "Floating point pixels (32-bit)"},
    };
    // An unlisted mode falls back to its own name. The result is copied into a string, so it does
    // not depend on the caller's view.
    const auto found = descriptions.find(mode);
    return std::string(found != descriptions.end() ? found->second : mode);
}

std::string dpi_text(const imaging::InfoMap& info) {
    const imaging::InfoValue* value = imaging::dpi_of(info);
    if (!value) return "72 " + TIMES + " 72";
    if (const auto* pair = std::get_if<imaging::NumberPair>(value))
        return dpi_rules::rounded_text(pair->first.as_double()) + " " + TIMES + " " +
               dpi_rules::rounded_text(pair->second.as_double());
    // Whole numbers are printed directly, without a detour through double that could lose digits.
    if (const auto* whole = std::get_if<std::int64_t>(value)) return std::to_string(*whole);
    if (const auto* real = std::get_if<double>(value)) return dpi_rules::rounded_text(*real);
    return imaging::info_text(*value);
}

std::string pixel_count_text(int width, int height) {
    // Widened before multiplying: 50000 x 50000 is 2500000000, past the range of a 32-bit int.
    const std::int64_t total = std::int64_t(width) * height;
    // 1920 x 1080 is 2073600 pixels and gives "2.07 Megapixels"; 999999 still gives "999,999".
    if (total >= 1000000) return two_decimals(double(total) / 1000000.0) + " Megapixels";
    return with_digit_groups(total);
}

std::vector<Row> info_rows(const imaging::RasterImage& image, const std::filesystem::path& path,
                           std::optional<std::uintmax_t> file_size) {
    const int w = image.width();
    const int h = image.height();
    const std::optional<std::string>& format = image.format();
    // An empty format name counts as none. The JPEG test below relies on this flag before it
    // dereferences the format.
    const bool has_format = format && !format->empty();
    std::vector<Row> rows = {
        {"Filename:", path.filename().string()},
        {"Location:", path.parent_path().string()},
        {"File Size:", file_size_text(file_size)},
        {"Dimensions:", std::to_string(w) + " " + TIMES + " " + std::to_string(h) + " pixels"},
        {"Aspect Ratio:", aspect_ratio_text(w, h)},
        {"Format:", has_format ? *format : "Unknown"},
        {"Color Mode:", mode_description(image.mode_name())},
        {"DPI:", dpi_text(image.info())},
        {"Total Pixels:", pixel_count_text(w, h)},
    };
    const imaging::InfoMap& info = image.info();
    if (const imaging::InfoValue* quality = imaging::quality_of(info); has_format && *format == "JPEG" && quality)
        rows.push_back({"JPEG Quality:", imaging::info_text(*quality)});
    if (const imaging::InfoValue* compression = imaging::compression_of(info))
        rows.push_back({"Compression:", imaging::info_text(*compression)});
    return rows;
}

}  // namespace orvelle::info_rules
