// The "Resize..." command of the main window.
#include <QStatusBar>
#include <exception>

#include "app/messages.h"
#include "app/orvelle.h"
#include "app/wait_cursor.h"
#include "dialogs/resize_dialog.h"
#include "document/edit.h"
#include "document/history.h"

// Passes the size accepted in the dialog, which is given the current dimensions, to the edit
// together with the history, then refreshes the view; without a working image or an accepted
// dialog, nothing is applied.
void Orvelle::resize_image() {
    if (!require_working_image()) return;
    ResizeDialog dialog(current_image->width(), current_image->height(), this);
    if (prompts().exec_dialog(dialog) != QDialog::Accepted) return;
    const auto [new_width, new_height] = dialog.get_size();

    try {
        {
            // Lives in its own block so that a throw restores the normal cursor before the handler
            // opens its error box.
            const WaitCursor wait;
            orvelle::apply_to_document(history(), orvelle::Resize{new_width, new_height});
            show_current_image();
        }
        status_bar->showMessage(QString("Resized to %1x%2").arg(new_width).arg(new_height), MESSAGE_TIMEOUT_MS);
    } catch (const std::exception& error) {
        prompts().critical(this, "Error",
                           QString("Failed to resize image:\n%1").arg(failure_text(error)));
    }
}
