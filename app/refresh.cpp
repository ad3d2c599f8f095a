// The refresh after a change of the document: the display copy, the fitted
// view, and the title and summary line.
#include <QFileInfo>
#include <QLabel>
#include <QScrollArea>
#include <QStatusBar>
#include <exception>
#include <iostream>

#include "app/display_pixmap.h"
#include "app/memory_reuse.h"
#include "app/messages.h"
#include "app/orvelle.h"
#include "app/qt_paths.h"
#include "app/view_pixmap.h"
#include "document/format_rules.h"
#include "document/status_rules.h"

namespace {

constexpr int ICON_VIEW_SIZE = 128;
constexpr double VIEW_FILL = 0.9;

// The size QPixmap::scaled gives with KeepAspectRatio: never less than a
// pixel on either side.
QSize fitted_size(QSize size, QSize box) {
    return size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

}  // namespace

void Orvelle::show_current_image() {
    replace_display_pixmap(current_pixmap, *current_image);
    update_image_display();
    update_status();
    // The previous display copy, and any picture the history let go, are free now.
    return_freed_memory();
}

void Orvelle::update_display_from_current_image() {
    if (!current_image) return;
    try {
        show_current_image();
    } catch (const std::exception& error) {
        std::cout << "Display update error: " << error.what() << std::endl;
    }
}

void Orvelle::update_image_display() {
    if (!current_pixmap) {
        image_label->setText(NO_IMAGE_LOADED);
        return;
    }
    // Fitted once per display update; resizing the window does not refit.
    // The fit is in logical pixels; the pixmap is then made at the screen's.
    const QSize available = scroll_area->size() * VIEW_FILL;
    QSize shown = current_pixmap->size();
    if (current_file_path && orvelle::has_icon_extension(to_fs_path(*current_file_path))) {
        // Icons are shown at one size, small ones enlarged.
        shown = fitted_size(shown, QSize(ICON_VIEW_SIZE, ICON_VIEW_SIZE));
    } else if (shown.width() > available.width() || shown.height() > available.height()) {
        shown = fitted_size(shown, available);
    }
    image_label->setPixmap(view_pixmap(*current_pixmap, shown, image_label->devicePixelRatio()));
    image_label->resize(shown);
}

void Orvelle::update_status() {
    if (!current_image) {
        setWindowTitle(QString::fromStdString(orvelle::window_title(std::nullopt)));
        status_bar->showMessage("Ready");
        return;
    }
    const std::string file_name =
        current_file_path ? QFileInfo(*current_file_path).fileName().toStdString() : std::string();
    setWindowTitle(QString::fromStdString(orvelle::window_title(file_name)));
    const orvelle::StatusSummary summary{
        .file_name = file_name,
        .width = current_image->width(),
        .height = current_image->height(),
        .mode = std::string(current_image->mode_name()),
        .format = current_image->format(),
        .dpi = orvelle::dpi_text(current_image->info()),
    };
    status_bar->showMessage(QString::fromStdString(orvelle::status_line(summary)));
}
