#pragma once

#include <QDialog>
#include <QPixmap>
#include <QRect>

class CropWidget;
class QLabel;

// The part of the box `rect` that lies on a picture of `size`: what a crop
// cuts. The widget's box can reach a few rows past the bottom (its vertical
// conversion uses the factor of the widths); those rows hold no pixels.
QRect part_on_picture(const QRect& rect, const QSize& size);

// The modal dialog in which the crop box is placed on the picture.
class CropDialog : public QDialog {
    Q_OBJECT

public:
    explicit CropDialog(const QPixmap& pixmap, QWidget* parent = nullptr);

    // The box in the picture's own pixel coordinates, as the widget holds it.
    QRect get_crop_rect() const;

    CropWidget* crop_widget = nullptr;
    QLabel* crop_info = nullptr;

public slots:
    void on_crop_changed(const QRect& rect);
    void update_crop_info(const QRect& rect);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void apply_dark_theme();
};
