#pragma once

#include <QPixmap>
#include <QSize>

// The pixmap the view shows for the full-size display copy at `logical` size
// (the fit rules' result, in logical pixels) on a screen of `ratio` device
// pixels per logical pixel. It is made at the device pixels and carries the
// ratio, so that Qt draws it one to one instead of enlarging a pixmap made in
// logical pixels, which blurs it twice. At ratio 1 it is what QPixmap::scaled
// gives for that size, and the copy itself when the size is the copy's.
QPixmap view_pixmap(const QPixmap& full, QSize logical, qreal ratio);
