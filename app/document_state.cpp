// The document's state as the commands see it: the history view, the guard
// for a working image, and the transitions that set the working image and its
// path together.
#include <QFileInfo>

#include "app/orvelle.h"
#include "document/history.h"

orvelle::History Orvelle::history() {
    return {current_image, undo_stack, redo_stack, max_history, has_unsaved_changes};
}

bool Orvelle::require_working_image(const char* warning, bool with_display_copy) {
    if (current_image && (current_pixmap || !with_display_copy)) return true;
    prompts().warning(this, "Warning", warning);
    return false;
}

void Orvelle::replace_document(imaging::RasterImage image, const QString& path) {
    current_image = std::move(image);
    current_file_path = path;
    orvelle::drop_history(history());
}

void Orvelle::move_document(const QString& path) {
    current_file_path = path;
    last_directory = QFileInfo(path).absolutePath();
}

void Orvelle::adopt_written_file(imaging::RasterImage image, const QString& path) {
    current_image = std::move(image);
    move_document(path);
}

void Orvelle::clear_document() {
    current_image.reset();
    current_file_path.reset();
    current_pixmap.reset();
    has_unsaved_changes = false;
    orvelle::drop_history(history());
}
