// The window's display copy: an image to the full-size QPixmap the view
// shows, compositing, packing and the QPixmap conversion included.
#include <QPixmap>

#include "app/display_pixmap.h"
#include "bench/inputs.h"
#include "bench/measure.h"

namespace bench {

void register_display_benchmarks() {
    const struct {
        const char* name;
        const char* source;
    } cases[] = {
        {"display-pixmap/RGB/6000x4000", "photo-6000x4000.pam"},
        {"display-pixmap/RGBA/5120x2880", "wallpaper-rgba.pam"},
    };
    for (const auto& c : cases)
        add(c.name, [source = c.source](benchmark::State& state) {
            measure(state, [&] {
                const imaging::RasterImage& image = input_image(source);
                const QPixmap pixmap = make_display_pixmap(image);
                if (pixmap.width() != image.width() || pixmap.height() != image.height())
                    throw std::runtime_error("make_display_pixmap gave a pixmap of another size");
                return pixels(image);
            });
        });
}

}  // namespace bench
