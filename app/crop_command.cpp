// The "Crop..." command of the main window.
#include <QStatusBar>
#include <exception>

#include "app/messages.h"
#include "app/orvelle.h"
#include "app/wait_cursor.h"
#include "dialogs/crop_dialog.h"
#include "document/edit.h"
#include "document/history.h"
#include "imaging/ops/crop.h"

void Orvelle::crop_image() {
    // The display copy is required too, because the dialog is built from *current_pixmap.
    if (!require_working_image(NO_IMAGE_LOADED, true)) return;
    CropDialog dialog(*current_pixmap, this);
    if (prompts().exec_dialog(dialog) != QDialog::Accepted) return;
    const QRect cut =
        part_on_picture(dialog.get_crop_rect(), QSize(current_image->width(), current_image->height()));

    try {
        {
            // The inner block ends the wait before the status message, and a throw unwinds it
            // before the error box opens.
            const WaitCursor wait;
            // The far edges are left + width and top + height, as QRect::right() is one less: left
            // 10 and width 100 give 110, not 109.
            orvelle::apply_to_document(
                history(), orvelle::Crop{imaging::Box{cut.left(), cut.top(), cut.left() + cut.width(),
                                                      cut.top() + cut.height()}});
            show_current_image();
        }
        status_bar->showMessage(QString("Cropped to %1x%2").arg(cut.width()).arg(cut.height()), MESSAGE_TIMEOUT_MS);
    } catch (const std::exception& error) {
        prompts().critical(this, "Error", QString("Failed to crop image:\n%1").arg(failure_text(error)));
    }
}
