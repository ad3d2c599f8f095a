// The Open command: decode the chosen file and, for icon files, pick the frame
// to show (ICO: the largest; ICNS: the best-ranked of the first 20). The
// passes' console lines and status messages are the window's; the frame
// choice is document logic.
#include <QFileInfo>
#include <QStatusBar>
#include <exception>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>

#include "app/messages.h"
#include "app/orvelle.h"
#include "app/qt_paths.h"
#include "app/wait_cursor.h"
#include "document/format_rules.h"
#include "document/icon_frame_rules.h"
#include "imaging/file.h"
#include "imaging/library_name.h"

namespace {

using orvelle::size_of;
using orvelle::size_text;

QString dimensions(const orvelle::FrameSize& size) {
    return QStringLiteral("%1x%2").arg(size.width).arg(size.height);
}

// A second open of the file, independent of the first decode, for the pass.
orvelle::IconFrameChoice choose_frame(const QString& path, int limit,
                                      bool (*better)(const orvelle::FrameSize&, const orvelle::FrameSize&),
                                      const std::function<void(int, const orvelle::FrameSize&)>& on_frame) {
    imaging::ImageFile file = imaging::ImageFile::open(to_fs_path(path));
    const auto read_frame = [&file](int n) {
        file.seek(n);
        return file.image();
    };
    return orvelle::choose_icon_frame(read_frame, limit, better, on_frame);
}

// Each pass returns the status message it has for the user, shown once the
// summary line is up so that it stays for its time.
std::optional<QString> run_ico_pass(imaging::RasterImage& current, const QString& path) {
    try {
        orvelle::IconFrameChoice choice =
            choose_frame(path, std::numeric_limits<int>::max(), orvelle::better_ico_frame,
                         [](int, const orvelle::FrameSize& size) {
                             std::cout << "Found ICO size: " << size_text(size) << std::endl;
                         });
        if (!choice.best) {
            std::cout << "ICO loading - no additional sizes found, using default: "
                      << size_text(size_of(current)) << std::endl;
            return QStringLiteral("ICO loaded at %1 (no multi-size data found)").arg(dimensions(size_of(current)));
        }
        const orvelle::FrameSize size = choice.best->size;
        current = std::move(choice.best->image);
        std::cout << "Loaded ICO - using largest size: " << size_text(size) << std::endl;
        return QStringLiteral("Loaded ICO - found %1 sizes, using largest: %2").arg(choice.count).arg(dimensions(size));
    } catch (const std::exception& error) {
        std::cout << "ICO multi-size loading failed: " << error.what() << std::endl;
        std::cout << "Using default ICO size: " << size_text(size_of(current)) << std::endl;
        return std::nullopt;
    }
}

std::optional<QString> run_icns_pass(imaging::RasterImage& current, const QString& path) {
    try {
        std::cout << "ICNS initial load: " << size_text(size_of(current)) << std::endl;
        orvelle::IconFrameChoice choice =
            choose_frame(path, orvelle::ICNS_FRAME_LIMIT, orvelle::better_icns_frame,
                         [](int n, const orvelle::FrameSize& size) {
                             std::cout << "  Frame " << n << ": " << size_text(size) << std::endl;
                         });
        if (!choice.best) {
            std::cout << "Loaded ICNS at default size: " << size_text(size_of(current)) << std::endl;
            return QStringLiteral("Loaded ICNS at %1 (%2 default)")
                .arg(dimensions(size_of(current)), imaging::IMAGING_LIBRARY_NAME);
        }
        const orvelle::FrameSize size = choice.best->size;
        current = std::move(choice.best->image);
        std::cout << "Selected ICNS frame " << choice.best->number << " at " << size_text(size) << std::endl;
        const QString note = size.width > 512 || size.height > 512 ? " (display capped at 512px)" : "";
        return QStringLiteral("Loaded ICNS - selected %1 from %2 frames%3")
            .arg(dimensions(size))
            .arg(choice.count)
            .arg(note);
    } catch (const std::exception& error) {
        std::cout << "ICNS frame selection failed: " << error.what() << ", using default" << std::endl;
        return QStringLiteral("Loaded ICNS at %1 (default)").arg(dimensions(size_of(current)));
    }
}

// The passes are chosen by the path's text alone, not by the decoded format.
bool is_named(const QString& path, const imaging::Codec& codec) {
    return orvelle::path_ends_with_extension(path.toStdString(), codec);
}

QString icns_error_text(const std::string& message) {
    return QStringLiteral(
               "Error opening ICNS file: %1\n\n"
               "ICNS support is built into the %2 library but may have limitations.\n"
               "Try converting the ICNS to PNG first with another tool, or ensure your\n"
               "%2 library is up to date (in the source folder: git pull && make install).")
        .arg(QString::fromStdString(message), imaging::IMAGING_LIBRARY_NAME);
}

}  // namespace

void Orvelle::open_image() {
    const QString path = prompts().open_file_name(this, "Open Image", last_directory,
                                                  QString::fromStdString(orvelle::open_filter()));
    if (path.isEmpty()) return;
    last_directory = QFileInfo(path).absolutePath();

    std::optional<imaging::RasterImage> opened;
    if (const auto failure = run_waiting([&] { opened = imaging::open_image(to_fs_path(path)); }, path)) {
        if (is_named(path, imaging::icns_codec()))
            prompts().warning(this, "ICNS Format Error", icns_error_text(*failure));
        else
            prompts().critical(this, "Error",
                               "Failed to open image:\n" + QString::fromStdString(*failure));
        return;
    }
    // Asked only now that the file has decoded: a file that cannot be opened
    // replaces nothing. Any answer but Yes keeps the document as it is.
    if (!may_discard_changes()) return;
    replace_document(std::move(*opened), path);

    const auto failure = run_waiting([&] {
        std::optional<QString> pass_message;
        if (is_named(path, imaging::ico_codec()))
            pass_message = run_ico_pass(*current_image, path);
        else if (is_named(path, imaging::icns_codec()))
            pass_message = run_icns_pass(*current_image, path);
        show_current_image();
        has_unsaved_changes = false;
        if (pass_message) status_bar->showMessage(*pass_message, NOTE_TIMEOUT_MS);
    });
    if (failure)
        prompts().critical(this, "Error", "Failed to open image:\n" + QString::fromStdString(*failure));
}
