// The Close Image command, and its question about unsaved changes.
#include <QLabel>
#include <QStatusBar>

#include "app/memory_reuse.h"
#include "app/messages.h"
#include "app/orvelle.h"
#include "document/status_rules.h"

// The Close Image question, also asked before Open replaces an edited picture.
bool Orvelle::may_discard_changes() {
    return !has_unsaved_changes ||
           prompts().question(this, "Close Image", "Close the current image? Any unsaved changes will be lost.",
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void Orvelle::close_image() {
    if (!current_image) return;
    if (!may_discard_changes()) return;
    clear_document();
    image_label->clear();
    image_label->setText(NO_IMAGE_LOADED);
    image_label->setStyleSheet(NO_IMAGE_LABEL_STYLE_SHEET);
    setWindowTitle(QString::fromStdString(orvelle::window_title(std::nullopt)));
    status_bar->showMessage("Ready");
    return_freed_memory();
}
