#include "dialogs/crop_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "dialogs/crop_widget.h"
#include "dialogs/style_sheets.h"

QRect part_on_picture(const QRect& rect, const QSize& size) { return rect.intersected(QRect(QPoint(0, 0), size)); }

CropDialog::CropDialog(const QPixmap& pixmap, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Crop Image");
    setMinimumSize(600, 400);
    resize(1200, 800);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Drag the handles to adjust the crop area"));

    auto* scroll_area = new QScrollArea;
    scroll_area->setWidgetResizable(true);
    crop_widget = new CropWidget(pixmap);
    connect(crop_widget, &CropWidget::cropChanged, this, &CropDialog::on_crop_changed);
    scroll_area->setWidget(crop_widget);
    // The scroll area turns on background filling for its widget; the crop
    // widget paints no background of its own, so the dark view shows around
    // the picture instead of the light default palette.
    crop_widget->setAutoFillBackground(false);
    layout->addWidget(scroll_area);

    crop_info = new QLabel;
    update_crop_info(crop_widget->crop_rect);
    layout->addWidget(crop_info);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    apply_dark_theme();
}

QRect CropDialog::get_crop_rect() const { return crop_widget->crop_rect; }

void CropDialog::on_crop_changed(const QRect& rect) { update_crop_info(rect); }

// The size that OK would cut, not rows the box reaches past the picture.
void CropDialog::update_crop_info(const QRect& rect) {
    const QRect cut = part_on_picture(rect, crop_widget->original_pixmap.size());
    crop_info->setText(QString("Crop Area: %1 x %2 pixels (X: %3, Y: %4) - Original Image Coordinates")
                           .arg(cut.width())
                           .arg(cut.height())
                           .arg(cut.x())
                           .arg(cut.y()));
}

// Every show maximises, whatever size the dialog had before.
void CropDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    showMaximized();
}

void CropDialog::apply_dark_theme() { setStyleSheet(CROP_DIALOG_STYLE_SHEET); }
