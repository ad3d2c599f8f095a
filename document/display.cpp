// The display copy of the working image, the refresh after an edit, and the
// Close Image command.
#include "document/display.h"

#include <QImage>
#include <QLabel>
#include <QStatusBar>
#include <exception>
#include <iostream>

#include "app/messages.h"
#include "app/orvelle.h"
#include "app/status_rules.h"
#include "imaging/ops/composite.h"
#include "imaging/ops/convert.h"
#include "imaging/ops/pack.h"

namespace {

imaging::RasterImage display_image(const imaging::RasterImage& image) {
    switch (image.mode()) {
        case imaging::Mode::RGBA: {
            const imaging::RasterImage alpha = imaging::bands(image).at(3);
            const imaging::RasterImage canvas = imaging::white_canvas(image.width(), image.height());
            return imaging::composite(image, canvas, alpha);
        }
        case imaging::Mode::RGB: return image;
        default: return imaging::convert(image, imaging::Mode::RGB);
    }
}

}  // namespace

QPixmap make_display_pixmap(const imaging::RasterImage& image) {
    const imaging::RasterImage shown = display_image(image);
    // The QImage wraps these bytes without copying them; they must outlive it
    // until fromImage has made the pixmap. Rows are width * 3 bytes with no
    // padding, so the row length is given explicitly.
    const imaging::PackedBytes bytes = imaging::pack_rgb(shown);
    const QImage wrapped(bytes.data(), shown.width(), shown.height(), shown.width() * 3,
                         QImage::Format_RGB888);
    return QPixmap::fromImage(wrapped);
}

void Orvelle::update_display_from_current_image() {
    if (!current_image) return;
    try {
        current_pixmap = make_display_pixmap(*current_image);
        update_image_display();
        update_status();
    } catch (const std::exception& error) {
        std::cout << "Display update error: " << error.what() << std::endl;
    }
}

void Orvelle::close_image() {
    if (!current_image) return;
    if (has_unsaved_changes &&
        prompts().question(this, "Close Image",
                           "Close the current image? Any unsaved changes will be lost.",
                           QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::No) != QMessageBox::Yes)
        return;
    current_image.reset();
    current_file_path.reset();
    current_pixmap.reset();
    image_label->clear();
    image_label->setText(NO_IMAGE_LOADED);
    image_label->setStyleSheet(NO_IMAGE_LABEL_STYLE_SHEET);
    setWindowTitle(QString::fromStdString(orvelle::window_title(std::nullopt)));
    status_bar->showMessage("Ready");
    has_unsaved_changes = false;
    undo_stack.clear();
    redo_stack.clear();
}
