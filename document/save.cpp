// Save and Save As: write the working image, as it is, in the format its file
// name's extension names. The library writes atomically, so a failed save
// leaves the file that was there intact.
#include <QFileInfo>
#include <QStatusBar>

#include "app/messages.h"
#include "app/orvelle.h"
#include "app/wait_cursor.h"
#include "document/qt_paths.h"
#include "document/save_rules.h"
#include "imaging/error.h"
#include "imaging/file.h"

namespace {

constexpr const char* SAVE_AS_FILTER =
    "PNG (*.png);;JPEG (*.jpg *.jpeg);;GIF (*.gif);;BMP (*.bmp);;TIFF (*.tiff *.tif);;"
    "ICO (*.ico);;ICNS (*.icns);;WebP (*.webp);;All Files (*.*)";
constexpr int SAVED_MESSAGE_TIMEOUT_MS = 3000;

std::optional<std::string> write_image(const imaging::RasterImage& image, const QString& path,
                                       orvelle::SaveCommand command) {
    return run_waiting([&] {
        const std::filesystem::path target = to_fs_path(path);
        try {
            imaging::save_image(image, target, std::nullopt, orvelle::save_options(image.info(), target, command));
        } catch (const imaging::AlphaWouldBeLost& refused) {
            throw imaging::Error(refused.what() + std::string(orvelle::FLATTEN_HINT));
        }
    });
}

}  // namespace

void Orvelle::save_image() {
    if (!current_image) {
        prompts().warning(this, "Warning", NO_IMAGE_TO_SAVE);
        return;
    }
    if (const auto failure = write_image(*current_image, *current_file_path, orvelle::SaveCommand::Save)) {
        prompts().critical(this, "Error", "Failed to save image:\n" + QString::fromStdString(*failure));
        return;
    }
    has_unsaved_changes = false;
    status_bar->showMessage("Saved: " + QFileInfo(*current_file_path).fileName(),
                            SAVED_MESSAGE_TIMEOUT_MS);
}

void Orvelle::save_image_as() {
    if (!current_image) {
        prompts().warning(this, "Warning", NO_IMAGE_TO_SAVE);
        return;
    }
    const QString path = prompts().save_file_name(this, "Save Image As",
                                                  current_file_path.value_or(QString()),
                                                  SAVE_AS_FILTER);
    if (path.isEmpty()) return;
    // The new path is the document's from here on, even if writing fails, so a
    // following Save goes to the file the user chose.
    current_file_path = path;
    last_directory = QFileInfo(path).absolutePath();
    if (const auto failure = write_image(*current_image, path, orvelle::SaveCommand::SaveAs)) {
        prompts().critical(this, "Error", "Failed to save image:\n" + QString::fromStdString(*failure));
        return;
    }
    has_unsaved_changes = false;
    update_status();
    status_bar->showMessage("Saved: " + QFileInfo(path).fileName(), SAVED_MESSAGE_TIMEOUT_MS);
}
