#pragma once

#include <QPixmap>
#include <optional>

#include "imaging/image.h"

// The full-size 24-bit display copy of an image: "RGBA" composited onto white
// through its alpha, "RGB" as it is, every other mode converted to "RGB"
// (its transparency, if any, not composited). Failures propagate as
// imaging::Error.
QPixmap make_display_pixmap(const imaging::RasterImage& image);

// Sets `pixmap` to make_display_pixmap(image); on a failure it keeps the
// copy it held. That copy is let go as soon as nothing can fail any more,
// before Qt allocates the new one, which then gets its pages where it is the
// only holder (an edit of a picture the same size): the kernel clears no
// new pages for it, and the two are never held at once.
void replace_display_pixmap(std::optional<QPixmap>& pixmap, const imaging::RasterImage& image);
