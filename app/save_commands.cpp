// Save and Save As: write the working image, as it is, in the format its file
// name's extension names. The library writes atomically, so a failed save
// leaves the file that was there intact.
#include <QFileInfo>
#include <QStatusBar>

#include "app/messages.h"
#include "app/orvelle.h"
#include "app/qt_paths.h"
#include "app/wait_cursor.h"
#include "document/format_rules.h"
#include "document/save_rules.h"
#include "imaging/error.h"
#include "imaging/file.h"

// The one write of both commands: a failure shows its box and leaves the
// unsaved flag as it was.
bool Orvelle::write_document(const QString& path, orvelle::SaveCommand command) {
    const auto failure = run_waiting([&] {
        const std::filesystem::path target = to_fs_path(path);
        try {
            imaging::save_image(*current_image, target, std::nullopt,
                                orvelle::save_options(current_image->info(), target, command));
        } catch (const imaging::AlphaWouldBeLost& refused) {
            throw imaging::Error(refused.what() + std::string(orvelle::FLATTEN_HINT));
        }
    }, path);
    if (failure) {
        prompts().critical(this, "Error", "Failed to save image:\n" + QString::fromStdString(*failure));
        return false;
    }
    has_unsaved_changes = false;
    return true;
}

void Orvelle::save_image() {
    if (!require_working_image(NO_IMAGE_TO_SAVE)) return;
    if (!write_document(*current_file_path, orvelle::SaveCommand::Save)) return;
    status_bar->showMessage("Saved: " + QFileInfo(*current_file_path).fileName(), MESSAGE_TIMEOUT_MS);
}

void Orvelle::save_image_as() {
    if (!require_working_image(NO_IMAGE_TO_SAVE)) return;
    const QString path = prompts().save_file_name(this, "Save Image As", current_file_path.value_or(QString()),
                                                  QString::fromStdString(orvelle::save_as_filter()));
    if (path.isEmpty()) return;
    // The new path is the document's from here on, even if writing fails, so a
    // following Save goes to the file the user chose.
    move_document(path);
    if (!write_document(path, orvelle::SaveCommand::SaveAs)) return;
    update_status();
    status_bar->showMessage("Saved: " + QFileInfo(path).fileName(), MESSAGE_TIMEOUT_MS);
}
