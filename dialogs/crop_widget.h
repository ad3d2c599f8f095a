#pragma once

#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <optional>

class QPainter;

// The interactive crop selection: the picture scaled to fit, everything
// outside the box shaded, eight handles and a movable inside. The box is kept
// in the pixels of the full-size pixmap, so it stays on the picture whatever
// the view's scale.
class CropWidget : public QWidget {
    Q_OBJECT

public:
    // What a drag holds: a corner, an edge midpoint, or the whole box.
    enum class Handle { tl, tr, bl, br, top, bottom, left, right, move };

    explicit CropWidget(const QPixmap& pixmap, QWidget* parent = nullptr);

    QPixmap original_pixmap;
    QPixmap display_pixmap;
    // Display width over full-size width; the one factor serves both axes.
    double scale_factor = 1.0;
    // The crop box in image coordinates.
    QRect crop_rect;
    int handle_size = 10;
    std::optional<Handle> dragging;
    std::optional<QPoint> drag_start_pos;
    std::optional<QRect> drag_start_rect;  // widget coordinates

    void scale_image_to_fit();
    QRect get_display_rect() const;
    void set_crop_from_display(const QRect& display_rect);
    QSize sizeHint() const override;

signals:
    void cropChanged(const QRect& rect);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Where the centred display copy begins, in widget coordinates.
    QPoint display_offset() const;
    QRect display_crop() const;
    void drag_to(const QPoint& pos);
    void _draw_handle(QPainter& painter, const QPoint& center) const;
    std::optional<Handle> _get_handle_at_pos(const QPoint& pos) const;
    static bool _point_near(const QPoint& p1, const QPoint& p2, int threshold);
};
