// The display copy of the working image, as the view shows it.
#include "app/display_pixmap.h"

#include <QImage>

#include "app/memory_reuse.h"
#include "imaging/ops/display.h"

namespace {

// `let_go` runs once the bytes are packed, when nothing can fail any more,
// and before Qt allocates the pixmap.
template <class LetGo>
QPixmap display_pixmap(const imaging::RasterImage& image, LetGo let_go) {
    // The QImage wraps these bytes without copying them; they must outlive it
    // until fromImage has made the pixmap. Rows are width * 3 bytes with no
    // padding, so the row length is given explicitly.
    const imaging::PackedBytes bytes = imaging::display_bytes(image);
    const QImage wrapped(bytes.data(), image.width(), image.height(), image.width() * 3,
                         QImage::Format_RGB888);
    // What the decode or the edit freed goes back to the kernel before the
    // largest buffer of all is made; Qt converts into a new RGB32 image of 4
    // bytes a pixel on this thread.
    return_freed_memory();
    let_go();
    premap_next_allocation(std::size_t(image.width()) * 4 * std::size_t(image.height()));
    return QPixmap::fromImage(wrapped);
}

}  // namespace

QPixmap make_display_pixmap(const imaging::RasterImage& image) {
    return display_pixmap(image, [] {});
}

void replace_display_pixmap(std::optional<QPixmap>& pixmap, const imaging::RasterImage& image) {
    pixmap = display_pixmap(image, [&] { pixmap.reset(); });
}
