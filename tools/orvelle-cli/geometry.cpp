/*
 * Parses the --resize argument and applies operations to pictures. parse_resize gives either a
 * finished edit or a ScaledResize; apply_operation passes the first straight on and sends the
 * second through resolve with the current image's size. The parser accepts only positive numbers,
 * and resolve relies on that to tell which field is set.
 */
#include "tools/orvelle-cli/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tools/orvelle-cli/numbers.h"

namespace orvelle_cli {

namespace {

std::optional<int> positive_int(const std::string& text) {
    const auto value = parse_int(text);
    return value && *value > 0 ? value : std::nullopt;
}

std::optional<double> positive_real(const std::string& text) {
    const auto value = parse_real(text);
    return value && *value > 0 ? value : std::nullopt;
}

// A side past int's range is left for the resize's own size check to refuse.
int rounded_side(double side) {
    // 112.5 becomes 113, and 0.2 becomes 0 and is raised to 1. The clamp must come before the
    // cast, since converting a double outside int's range is undefined.
    const double value = std::floor(side + 0.5);
    return int(std::clamp(value, 1.0, double(std::numeric_limits<int>::max())));
}

}  // namespace

orvelle::Resize resolve(const ScaledResize& resize, int width, int height) {
    // In ImageMagick's order of operations, so that halves come out as there.
    if (resize.percent > 0)
        return {rounded_side(resize.percent * width / 100.0), rounded_side(resize.percent * height / 100.0)};
    // "150x" on a 400x300 picture gives a scale of 0.375, so the sides are 150 and 112.5, rounded
    // to 113.
    const double scale = resize.width > 0 ? double(resize.width) / width : double(resize.height) / height;
    return {rounded_side(scale * width), rounded_side(scale * height)};
}

imaging::RasterImage apply_operation(const imaging::RasterImage& image, const Operation& operation) {
    if (const auto* scaled = std::get_if<ScaledResize>(&operation))
        return orvelle::apply_edit(image, resolve(*scaled, image.width(), image.height()));
    return orvelle::apply_edit(image, std::get<orvelle::Edit>(operation));
}

std::optional<Operation> parse_resize(const std::string& text) {
    if (text.ends_with('%')) {
        const auto percent = positive_real(text.substr(0, text.size() - 1));
        if (!percent) return std::nullopt;
        return ScaledResize{*percent, 0, 0};
    }
    const auto x = text.find('x');
    // Exactly one lowercase 'x' is required: "10x20x30" and "10X20" are both refused.
    if (x == std::string::npos || text.find('x', x + 1) != std::string::npos) return std::nullopt;
    const std::string width_text = text.substr(0, x), height_text = text.substr(x + 1);
    const auto width = positive_int(width_text), height = positive_int(height_text);
    if (width && height) return orvelle::Edit(orvelle::Resize{*width, *height});
    // The other side must be empty, not merely invalid; otherwise "100x0" would pass as "100x".
    if (width && height_text.empty()) return ScaledResize{0, *width, 0};
    if (height && width_text.empty()) return ScaledResize{0, 0, *height};
    return std::nullopt;
}

}  // namespace orvelle_cli
