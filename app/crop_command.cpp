// The "Crop..." command of the main window.
#include <QStatusBar>
#include <algorithm>
#include <exception>

#include "app/messages.h"
#include "app/orvelle.h"
#include "app/wait_cursor.h"
#include "dialogs/crop_dialog.h"
#include "document/edit.h"
#include "document/history.h"
#include "imaging/ops/crop.h"

namespace {

// The box as the crop operation takes it, clipped to the picture. The vertical
// conversion of the crop widget uses the factor taken from the widths, so a
// box dragged to the bottom of the view can reach a row or two past the
// picture; those rows hold no pixels and are left out.
imaging::Box box_within(const QRect& rect, int width, int height) {
    return {std::max(rect.x(), 0), std::max(rect.y(), 0), std::min(rect.x() + rect.width(), width),
            std::min(rect.y() + rect.height(), height)};
}

}  // namespace

void Orvelle::crop_image() {
    if (!require_working_image(NO_IMAGE_LOADED, true)) return;
    CropDialog dialog(*current_pixmap, this);
    if (prompts().exec_dialog(dialog) != QDialog::Accepted) return;
    const QRect crop_rect = dialog.get_crop_rect();

    try {
        {
            const WaitCursor wait;
            orvelle::apply_to_document(
                history(), orvelle::Crop{box_within(crop_rect, current_image->width(), current_image->height())});
            show_current_image();
        }
        // The box as chosen, even where the rows past the picture were left out.
        status_bar->showMessage(QString("Cropped to %1x%2").arg(crop_rect.width()).arg(crop_rect.height()), MESSAGE_TIMEOUT_MS);
    } catch (const std::exception& error) {
        prompts().critical(this, "Error", QString("Failed to crop image:\n%1").arg(QString::fromUtf8(error.what())));
    }
}
