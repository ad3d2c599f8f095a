#include "app/view_pixmap.h"

#include <cmath>

QPixmap view_pixmap(const QPixmap& full, QSize logical, qreal ratio) {
    const QSize device(int(std::lround(logical.width() * ratio)), int(std::lround(logical.height() * ratio)));
    QPixmap shown = full;
    if (device != full.size()) {
        // A picture shown unscaled on a screen of a whole ratio takes each of
        // its pixels to a square of device pixels, exactly; any other size is
        // resampled smoothly.
        const bool replicate = logical == full.size() && ratio == std::floor(ratio);
        shown = full.scaled(device, Qt::IgnoreAspectRatio,
                            replicate ? Qt::FastTransformation : Qt::SmoothTransformation);
    }
    shown.setDevicePixelRatio(ratio);
    return shown;
}
