#include <algorithm>

#include "imaging/ops/convert.h"
#include "imaging/ops/crop.h"
#include "imaging/ops/display.h"
#include "tools/orvelle-cli/command_support.h"
#include "tools/orvelle-cli/commands.h"

namespace orvelle_cli {

// Converted and written a band of rows at a time, so a large picture is held
// once and not beside a full-size RGBA copy of itself.
int run_rgba(const Invocation& call) {
    constexpr std::size_t kBandBytes = 32u << 20;
    Source source(call.inputs[0]);
    const std::string label = source.label();
    const imaging::RasterImage image = about_file(label, [&] { return open_at_frame(source, call.frame).image(); });
    const int band_rows = int(std::max<std::size_t>(1, kBandBytes / (std::size_t(image.width()) * 4)));
    for (int top = 0; top < image.height(); top += band_rows) {
        const imaging::Box rows{0, top, image.width(), std::min(image.height(), top + band_rows)};
        const imaging::RasterImage rgba = about_file(label, [&] {
            const imaging::RasterImage band = imaging::crop(image, rows);
            return imaging::convert(call.display ? imaging::display_image(band) : band, imaging::Mode::RGBA);
        });
        for (int y = 0; y < rgba.height(); ++y) write_out(rgba.const_row(y), rgba.row_bytes());
    }
    flush_out();
    return 0;
}

}  // namespace orvelle_cli
