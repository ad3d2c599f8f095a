// The display copy of the working image, as the view shows it.
#include "app/display_pixmap.h"

#include <QImage>

#include "app/memory_reuse.h"
#include "imaging/ops/display.h"

QPixmap make_display_pixmap(const imaging::RasterImage& image) {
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
    premap_next_allocation(std::size_t(image.width()) * 4 * std::size_t(image.height()));
    return QPixmap::fromImage(wrapped);
}
