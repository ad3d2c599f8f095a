#include "dialogs/crop_widget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <array>
#include <utility>

namespace {

// The least distance, in display pixels, that a dragged edge keeps from the
// opposite one.
constexpr int MIN_EDGE_GAP = 10;

// Floor division by 2: the offsets of a display copy larger than the widget
// round toward minus infinity.
int half_rounding_down(int value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); }

Qt::CursorShape cursor_for(std::optional<CropWidget::Handle> handle) {
    using H = CropWidget::Handle;
    if (!handle) return Qt::ArrowCursor;
    switch (*handle) {
    case H::tl:
    case H::br: return Qt::SizeFDiagCursor;
    case H::tr:
    case H::bl: return Qt::SizeBDiagCursor;
    case H::left:
    case H::right: return Qt::SizeHorCursor;
    case H::top:
    case H::bottom: return Qt::SizeVerCursor;
    case H::move: return Qt::SizeAllCursor;
    }
    return Qt::ArrowCursor;
}

// The handle centres of a box, in the order they are drawn and hit-tested.
std::array<std::pair<CropWidget::Handle, QPoint>, 8> handle_centres(const QRect& box) {
    using H = CropWidget::Handle;
    const QPoint c = box.center();
    return {{{H::tl, box.topLeft()},
             {H::tr, box.topRight()},
             {H::bl, box.bottomLeft()},
             {H::br, box.bottomRight()},
             {H::top, {c.x(), box.top()}},
             {H::bottom, {c.x(), box.bottom()}},
             {H::left, {box.left(), c.y()}},
             {H::right, {box.right(), c.y()}}}};
}

}  // namespace

CropWidget::CropWidget(const QPixmap& pixmap, QWidget* parent)
    : QWidget(parent),
      original_pixmap(pixmap),
      display_pixmap(pixmap),
      crop_rect(0, 0, pixmap.width(), pixmap.height()) {
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void CropWidget::scale_image_to_fit() {
    if (original_pixmap.isNull()) return;
    display_pixmap = original_pixmap.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scale_factor = double(display_pixmap.width()) / double(original_pixmap.width());
    setMinimumSize(display_pixmap.size());
    update();
}

QRect CropWidget::get_display_rect() const {
    const double f = scale_factor;
    return QRect(int(crop_rect.x() * f), int(crop_rect.y() * f), int(crop_rect.width() * f),
                 int(crop_rect.height() * f));
}

void CropWidget::set_crop_from_display(const QRect& display_rect) {
    // A widget without area has no display copy and a factor of 0; there is
    // no picture to map back to, so the box stays as it is.
    if (scale_factor <= 0.0) return;
    const double f = scale_factor;
    // On an enlarged picture the narrowest box a drag allows can be less than
    // one picture pixel across; it still stands for that one pixel, so the
    // dialog never offers a box the crop cannot carry out.
    const auto length = [f](int display_length) { return std::max(1, int(display_length / f)); };
    crop_rect = QRect(int(display_rect.x() / f), int(display_rect.y() / f),
                      length(display_rect.width()), length(display_rect.height()));
}

QSize CropWidget::sizeHint() const { return display_pixmap.size(); }

void CropWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    scale_image_to_fit();
}

QPoint CropWidget::display_offset() const {
    return {half_rounding_down(width() - display_pixmap.width()),
            half_rounding_down(height() - display_pixmap.height())};
}

QRect CropWidget::display_crop() const { return get_display_rect().translated(display_offset()); }

void CropWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPoint offset = display_offset();
    const int x_offset = offset.x();
    const int y_offset = offset.y();
    const int dw = display_pixmap.width();
    const int dh = display_pixmap.height();
    const QRect box = display_crop();

    painter.drawPixmap(offset, display_pixmap);

    // The bottom and right bands start on the box's own last row and column
    // (Qt's inclusive bottom() and right()), so they overlap it by one pixel.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 150));
    if (box.top() > y_offset) painter.drawRect(x_offset, y_offset, dw, box.top() - y_offset);
    if (box.bottom() < y_offset + dh)
        painter.drawRect(x_offset, box.bottom(), dw, y_offset + dh - box.bottom());
    painter.drawRect(x_offset, box.top(), box.left() - x_offset, box.height());
    painter.drawRect(box.right(), box.top(), x_offset + dw - box.right(), box.height());

    painter.setPen(QPen(QColor(255, 255, 0), 2, Qt::DashLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box);

    painter.setPen(QPen(QColor(255, 255, 0), 2));
    painter.setBrush(QColor(255, 255, 255));
    for (const auto& [handle, centre] : handle_centres(box)) _draw_handle(painter, centre);
}

void CropWidget::_draw_handle(QPainter& painter, const QPoint& center) const {
    const int half = half_rounding_down(handle_size);
    painter.drawRect(QRect(center.x() - half, center.y() - half, handle_size, handle_size));
}

std::optional<CropWidget::Handle> CropWidget::_get_handle_at_pos(const QPoint& pos) const {
    const QRect box = display_crop();
    for (const auto& [handle, centre] : handle_centres(box))
        if (_point_near(pos, centre, handle_size)) return handle;
    if (box.contains(pos)) return Handle::move;
    return std::nullopt;
}

bool CropWidget::_point_near(const QPoint& p1, const QPoint& p2, int threshold) {
    const int dx = p1.x() - p2.x();
    const int dy = p1.y() - p2.y();
    return dx * dx + dy * dy <= threshold * threshold;
}

void CropWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPoint pos = event->position().toPoint();
    dragging = _get_handle_at_pos(pos);
    drag_start_pos = pos;
    drag_start_rect = display_crop();
}

void CropWidget::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (!dragging) {
        setCursor(QCursor(cursor_for(_get_handle_at_pos(pos))));
        return;
    }
    drag_to(pos);
    update();
    emit cropChanged(crop_rect);
}

// Rebuilds the box from the box at the press and the whole displacement since
// it, so bringing the pointer back restores the starting box.
void CropWidget::drag_to(const QPoint& pos) {
    const QPoint offset = display_offset();
    const QRect image_bounds(offset, display_pixmap.size());
    const int dx = pos.x() - drag_start_pos->x();
    const int dy = pos.y() - drag_start_pos->y();
    const QRect start = *drag_start_rect;
    QRect new_rect = start;
    const Handle h = *dragging;

    if (h == Handle::left || h == Handle::tl || h == Handle::bl)
        new_rect.setLeft(std::min(start.left() + dx, start.right() - MIN_EDGE_GAP));
    if (h == Handle::right || h == Handle::tr || h == Handle::br)
        new_rect.setRight(std::max(start.right() + dx, start.left() + MIN_EDGE_GAP));
    if (h == Handle::top || h == Handle::tl || h == Handle::tr)
        new_rect.setTop(std::min(start.top() + dy, start.bottom() - MIN_EDGE_GAP));
    if (h == Handle::bottom || h == Handle::bl || h == Handle::br)
        new_rect.setBottom(std::max(start.bottom() + dy, start.top() + MIN_EDGE_GAP));

    if (h == Handle::move) {
        new_rect.translate(dx, dy);
        if (new_rect.left() < image_bounds.left()) new_rect.moveLeft(image_bounds.left());
        if (new_rect.right() > image_bounds.right()) new_rect.moveRight(image_bounds.right());
        if (new_rect.top() < image_bounds.top()) new_rect.moveTop(image_bounds.top());
        if (new_rect.bottom() > image_bounds.bottom()) new_rect.moveBottom(image_bounds.bottom());
    }

    new_rect = new_rect.intersected(image_bounds);
    set_crop_from_display(new_rect.translated(-offset));
}

void CropWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    dragging.reset();
    drag_start_pos.reset();
    drag_start_rect.reset();
}
