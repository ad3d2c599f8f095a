// The "Convert Format..." command of the main window.
#include <QDir>
#include <QFileInfo>
#include <QStatusBar>
#include <exception>

#include "app/failure_text.h"
#include "app/messages.h"
#include "app/orvelle.h"
#include "app/qt_paths.h"
#include "dialogs/convert_dialog.h"
#include "document/format_rules.h"
#include "imaging/file.h"
#include "imaging/library_name.h"

namespace {

// Each arg call fills the lowest-numbered marker still in the text, so the order of the chain
// matters: width, height, then the library's name. A 640 by 480 picture reads "640x480".
QString icns_size_question(int width, int height) {
    return QString("Current image size is %1x%2.\n\n"
                   "ICNS files work best with square images at these sizes:\n"
                   "16x16, 32x32, 48x48, 128x128, 256x256, 512x512, 1024x1024\n\n"
                   "%3's ICNS encoder may have issues with other sizes.\n\n"
                   "Continue anyway?")
        .arg(width)
        .arg(height)
        .arg(QString::fromUtf8(imaging::IMAGING_LIBRARY_NAME));
}

// One arg call with both strings fills %1 and %2 in a single pass. In a chain, a "%2" inside the
// message, say from a file name, would be taken for the marker.
QString icns_save_error(const QString& message) {
    return QString("Failed to save ICNS file: %1\n\n"
                   "%2's ICNS encoder has limitations. Try:\n"
                   "1. Resize image to a standard ICNS size (256x256, 512x512, or 1024x1024)\n"
                   "2. Ensure image is square (width = height)\n"
                   "3. Save as PNG and use a dedicated ICNS converter\n\n"
                   "Alternative: On macOS, use 'iconutil' or 'sips' command-line tools\n"
                   "On Windows, use a dedicated icon converter tool")
        .arg(message, QString::fromUtf8(imaging::IMAGING_LIBRARY_NAME));
}

}  // namespace

// Everything is asked before the picture is prepared, except the ICNS size question, which needs
// the prepared size. The working image and its path are replaced only once save_image has
// returned, so cancelling or a failed write leaves both as they were.
void Orvelle::convert_format() {
    if (!require_working_image()) return;
    const std::optional<std::string>& source_format = current_image->format();
    // A picture with no format, or an empty one, is offered to the dialog as PNG.
    const QString current_format =
        source_format && !source_format->empty() ? QString::fromStdString(*source_format) : QString("PNG");
    ConvertDialog dialog(current_format, this);
    if (prompts().exec_dialog(dialog) != QDialog::Accepted) return;
    const QString format_name = dialog.get_format();
    const int quality = dialog.get_quality();

    // The result is dereferenced unchecked, so each name the dialog can return must be one that
    // find_supported_format knows.
    const orvelle::SupportedFormat& format = *orvelle::find_supported_format(format_name.toStdString());
    const QString proposed = QString::fromStdString(
        orvelle::proposed_path(current_file_path.value_or(QString()).toStdString(), format));
    const QString chosen = prompts().save_file_name(this, QString("Save as %1").arg(format_name),
                                                    QDir::toNativeSeparators(proposed),
                                                    QString::fromStdString(orvelle::save_filter(format)));
    // An empty name means the file dialog was cancelled; nothing has been prepared or written yet.
    if (chosen.isEmpty()) return;

    const bool icns = format_name == "ICNS";
    try {
        // Convert shows no wait cursor, neither preparing nor encoding.
        orvelle::PreparedImage prepared = orvelle::prepare_for_format(*current_image, format.name, quality);
        // No means no: the question's default, also what Escape gives.
        if (prepared.needs_size_question &&
            prompts().question(this, "ICNS Size Warning",
                               icns_size_question(prepared.image.width(), prepared.image.height()),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
            return;
        // This inner try covers the write alone: an ICNS failure while preparing gets the general
        // error box below.
        try {
            imaging::save_image(prepared.image, to_fs_path(chosen), format.name, prepared.options);
        } catch (const std::exception& error) {
            // A bare throw passes the same exception object on to the outer handler, so
            // failure_text can still recognise std::bad_alloc there.
            if (!icns) throw;
            prompts().critical(this, "ICNS Save Error", icns_save_error(failure_text(error, chosen)));
            return;
        }
        adopt_written_file(std::move(prepared.image), chosen);
        // Reads the path and picture just adopted for the title and summary line, so it must
        // follow adopt_written_file.
        update_status();
        // Has to come after update_status, whose summary line would otherwise replace this message
        // at once.
        status_bar->showMessage(QString("Converted to %1: %2").arg(format_name, QFileInfo(chosen).fileName()),
                                MESSAGE_TIMEOUT_MS);
    } catch (const std::exception& error) {
        prompts().critical(this, "Error",
                           QString("Failed to convert image:\n%1").arg(failure_text(error, chosen)));
    }
}
