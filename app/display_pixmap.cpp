// The display copy of the working image, as the view shows it.
#include "app/display_pixmap.h"

#include <QImage>

#include "imaging/ops/display.h"
#include "imaging/ops/pack.h"

QPixmap make_display_pixmap(const imaging::RasterImage& image) {
    const imaging::RasterImage shown = imaging::display_image(image);
    // The QImage wraps these bytes without copying them; they must outlive it
    // until fromImage has made the pixmap. Rows are width * 3 bytes with no
    // padding, so the row length is given explicitly.
    const imaging::PackedBytes bytes = imaging::pack_rgb(shown);
    const QImage wrapped(bytes.data(), shown.width(), shown.height(), shown.width() * 3,
                         QImage::Format_RGB888);
    return QPixmap::fromImage(wrapped);
}
