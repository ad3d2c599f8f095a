#pragma once

#include <QPixmap>

#include "imaging/image.h"

// The full-size 24-bit display copy of an image: "RGBA" composited onto white
// through its alpha, "RGB" as it is, every other mode converted to "RGB"
// (its transparency, if any, not composited). Failures propagate as
// imaging::Error.
QPixmap make_display_pixmap(const imaging::RasterImage& image);
