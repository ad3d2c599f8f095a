// The "Change DPI..." command of the main window.
#include <QApplication>
#include <QStatusBar>
#include <exception>

#include "app/messages.h"
#include "app/orvelle.h"
#include "app/wait_cursor.h"
#include "dialogs/dpi_dialog.h"
#include "document/edit.h"
#include "document/history.h"

namespace dpi_rules = orvelle::dpi_rules;

void Orvelle::change_dpi() {
    if (!require_working_image()) return;
    DPIDialog dialog(dpi_rules::stored_dpi(current_image->info()),
                     {current_image->width(), current_image->height()}, this);
    if (prompts().exec_dialog(dialog) != QDialog::Accepted) return;
    const auto [new_x, new_y] = dialog.get_dpi();
    const imaging::NumberPair new_dpi{new_x, new_y};
    const QString dpi_text = QString::fromUtf8("%1\u00D7%2").arg(new_x).arg(new_y);

    try {
        if (dialog.should_resample()) {
            const auto [new_width, new_height] = dialog.get_new_dimensions();
            {
                const WaitCursor wait;
                orvelle::save_to_history(history());
                status_bar->showMessage(QString::fromUtf8("Resampling to %1\u00D7%2...").arg(new_width).arg(new_height));
                // The resample reads its own reference, and the events let
                // through to paint the message and the cursor leave out the
                // user's input, so no other command (a Close Image waiting in
                // the queue) runs inside this one.
                const imaging::RasterImage source = *current_image;
                QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                current_image =
                    orvelle::apply_edit(source, orvelle::ResampleToDpi{new_width, new_height, new_dpi});
                update_display_from_current_image();
            }
            status_bar->showMessage(
                QString::fromUtf8("Resampled to %1\u00D7%2 at %3 DPI").arg(new_width).arg(new_height).arg(dpi_text),
                NOTE_TIMEOUT_MS);
        } else {
            orvelle::apply_to_document(history(), orvelle::SetDpi{new_dpi});
            update_status();
            status_bar->showMessage(QString("DPI metadata changed to %1 (save file to persist)").arg(dpi_text),
                                    NOTE_TIMEOUT_MS);
        }
    } catch (const std::exception& error) {
        prompts().critical(this, "Error", QString("Failed to change DPI:\n%1").arg(failure_text(error)));
    }
}
