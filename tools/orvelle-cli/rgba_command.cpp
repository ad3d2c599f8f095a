#include <algorithm>

#include "imaging/ops/convert.h"
#include "imaging/ops/crop.h"
#include "imaging/ops/display.h"
#include "tools/orvelle-cli/command_support.h"
#include "tools/orvelle-cli/commands.h"

namespace orvelle_cli {

// Converted and written a band of rows at a time, so a large picture is held
// once and not beside a full-size RGBA copy of itself; an RGBA picture is
// written as it is.
int run_rgba(const Invocation& call) {
    constexpr std::size_t kBandBytes = 32u << 20;
    Source source(call.inputs[0]);
    const std::string label = source.label();
    const imaging::RasterImage image = about_file(label, [&] { return picture_at_frame(source, call.frame.value_or(0)); });
    const auto write_rows = [](const imaging::RasterImage& rows) {
        for (int y = 0; y < rows.height(); ++y) write_out(rows.const_row(y), rows.row_bytes());
    };
    if (!call.display && image.mode() == imaging::Mode::RGBA) {
        write_rows(image);
    } else {
        const int band_rows = int(std::max<std::size_t>(1, kBandBytes / (std::size_t(image.width()) * 4)));
        for (int top = 0; top < image.height(); top += band_rows) {
            const int bottom = std::min(image.height(), top + band_rows);
            write_rows(about_file(label, [&] {
                if (!call.display) return imaging::convert_rows(image, imaging::Mode::RGBA, top, bottom);
                return imaging::convert(imaging::display_image(imaging::crop(image, {0, top, image.width(), bottom})),
                                        imaging::Mode::RGBA);
            }));
        }
    }
    flush_out();
    return 0;
}

}  // namespace orvelle_cli
