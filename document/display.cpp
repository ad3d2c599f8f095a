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
#include "imaging/ops/convert.h"
#include "imaging/ops/pack.h"

namespace {

// The display image's bytes: "RGBA" flattened onto white as it is packed,
// "RGB" as it is (without a copy where its rows lie end to end), every other
// mode converted to "RGB" first.
imaging::PackedBytes display_bytes(const imaging::RasterImage& image) {
    switch (image.mode()) {
        case imaging::Mode::RGBA: return imaging::pack_rgb_on_white(image);
        case imaging::Mode::RGB: return imaging::pack_rgb(image);
        default: return imaging::pack_rgb(imaging::convert(image, imaging::Mode::RGB));
    }
}

}  // namespace

QPixmap make_display_pixmap(const imaging::RasterImage& image) {
    // The QImage wraps these bytes without copying them; they must outlive it
    // until fromImage has made the pixmap. Rows are width * 3 bytes with no
    // padding, so the row length is given explicitly.
    const imaging::PackedBytes bytes = display_bytes(image);
    const QImage wrapped(bytes.data(), image.width(), image.height(), image.width() * 3,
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
