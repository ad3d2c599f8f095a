// The "Resize..." command of the main window.
#include <QStatusBar>
#include <exception>

#include "app/display_pixmap.h"
#include "app/orvelle.h"
#include "app/wait_cursor.h"
#include "dialogs/resize_dialog.h"
#include "imaging/ops/resample.h"

void Orvelle::resize_image() {
    if (!current_image) {
        prompts().warning(this, "Warning", "No image loaded");
        return;
    }
    ResizeDialog dialog(current_image->width(), current_image->height(), this);
    if (prompts().exec_dialog(dialog) != QDialog::Accepted) return;
    const auto [new_width, new_height] = dialog.get_size();

    try {
        {
            const WaitCursor wait;
            save_to_history();
            current_image = imaging::resize_lanczos(*current_image, new_width, new_height);
            current_pixmap = make_display_pixmap(*current_image);
            update_image_display();
            update_status();
        }
        status_bar->showMessage(QString("Resized to %1x%2").arg(new_width).arg(new_height), 3000);
    } catch (const std::exception& error) {
        prompts().critical(this, "Error",
                           QString("Failed to resize image:\n%1").arg(QString::fromUtf8(error.what())));
    }
}
