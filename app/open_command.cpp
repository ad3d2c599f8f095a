// The Open command: decode the chosen file and, for icon files, pick the frame
// to show (ICO: the largest; ICNS: the best-ranked of the first 20).
#include <QFileInfo>
#include <QStatusBar>
#include <exception>
#include <iostream>
#include <limits>

#include "app/display_pixmap.h"
#include "app/orvelle.h"
#include "app/qt_paths.h"
#include "app/wait_cursor.h"
#include "document/icon_frame_rules.h"
#include "imaging/file.h"
#include "imaging/library_name.h"

namespace {

constexpr const char* OPEN_FILTER =
    "Image Files (*.png *.jpg *.jpeg *.gif *.bmp *.tiff *.tif *.ico *.icns *.webp);;"
    "All Files (*.*)";
constexpr int ICON_MESSAGE_TIMEOUT_MS = 5000;

orvelle::FrameSize size_of(const imaging::RasterImage& image) {
    return {image.width(), image.height()};
}

QString dimensions(const orvelle::FrameSize& size) {
    return QStringLiteral("%1x%2").arg(size.width).arg(size.height);
}

// Every frame a second open of the file yields, from frame 0 up to `limit`
// frames; the first frame that fails to load ends the list.
struct Frames {
    std::vector<orvelle::FrameSize> sizes;
    std::vector<imaging::RasterImage> images;
};

template <typename OnFrame>
Frames probe_frames(const QString& path, int limit, OnFrame on_frame) {
    imaging::ImageFile file = imaging::ImageFile::open(to_fs_path(path));
    Frames frames;
    for (int n = 0; n < limit; ++n) {
        imaging::RasterImage frame;
        try {
            file.seek(n);
            frame = file.image();
        } catch (const std::exception&) {
            break;
        }
        frames.sizes.push_back(size_of(frame));
        frames.images.push_back(std::move(frame));
        on_frame(n, frames.sizes.back());
    }
    return frames;
}

void run_ico_pass(imaging::RasterImage& current, const QString& path, QStatusBar& status) {
    try {
        const Frames frames = probe_frames(path, std::numeric_limits<int>::max(),
                                           [](int, const orvelle::FrameSize& size) {
                                               std::cout << "Found ICO size: "
                                                         << orvelle::size_text(size) << std::endl;
                                           });
        if (frames.sizes.empty()) {
            std::cout << "ICO loading - no additional sizes found, using default: "
                      << orvelle::size_text(size_of(current)) << std::endl;
            status.showMessage(QStringLiteral("ICO loaded at %1 (no multi-size data found)")
                                   .arg(dimensions(size_of(current))),
                               ICON_MESSAGE_TIMEOUT_MS);
            return;
        }
        const std::size_t best = orvelle::ico_frame_order(frames.sizes).front();
        current = frames.images[best];
        std::cout << "Loaded ICO - using largest size: " << orvelle::size_text(frames.sizes[best])
                  << std::endl;
        status.showMessage(QStringLiteral("Loaded ICO - found %1 sizes, using largest: %2")
                               .arg(frames.sizes.size())
                               .arg(dimensions(frames.sizes[best])),
                           ICON_MESSAGE_TIMEOUT_MS);
    } catch (const std::exception& error) {
        std::cout << "ICO multi-size loading failed: " << error.what() << std::endl;
        std::cout << "Using default ICO size: " << orvelle::size_text(size_of(current))
                  << std::endl;
    }
}

void run_icns_pass(imaging::RasterImage& current, const QString& path, QStatusBar& status) {
    try {
        std::cout << "ICNS initial load: " << orvelle::size_text(size_of(current)) << std::endl;
        const Frames frames = probe_frames(path, orvelle::ICNS_FRAME_LIMIT,
                                           [](int n, const orvelle::FrameSize& size) {
                                               std::cout << "  Frame " << n << ": "
                                                         << orvelle::size_text(size) << std::endl;
                                           });
        if (frames.sizes.empty()) {
            std::cout << "Loaded ICNS at default size: " << orvelle::size_text(size_of(current))
                      << std::endl;
            status.showMessage(QStringLiteral("Loaded ICNS at %1 (%2 default)")
                                   .arg(dimensions(size_of(current)), imaging::IMAGING_LIBRARY_NAME),
                               ICON_MESSAGE_TIMEOUT_MS);
            return;
        }
        const std::size_t best = orvelle::icns_frame_order(frames.sizes).front();
        const orvelle::FrameSize size = frames.sizes[best];
        current = frames.images[best];
        std::cout << "Selected ICNS frame " << best << " at " << orvelle::size_text(size)
                  << std::endl;
        const QString note =
            size.width > 512 || size.height > 512 ? " (display capped at 512px)" : "";
        status.showMessage(QStringLiteral("Loaded ICNS - selected %1 from %2 frames%3")
                               .arg(dimensions(size))
                               .arg(frames.sizes.size())
                               .arg(note),
                           ICON_MESSAGE_TIMEOUT_MS);
    } catch (const std::exception& error) {
        std::cout << "ICNS frame selection failed: " << error.what() << ", using default"
                  << std::endl;
        status.showMessage(
            QStringLiteral("Loaded ICNS at %1 (default)").arg(dimensions(size_of(current))),
            ICON_MESSAGE_TIMEOUT_MS);
    }
}

QString icns_error_text(const std::string& message) {
    return QStringLiteral(
               "Error opening ICNS file: %1\n\n"
               "ICNS support is built into the %2 library but may have limitations.\n"
               "Try converting the ICNS to PNG first with another tool, or ensure your\n"
               "%2 library is up to date (sudo apt upgrade orvelle).")
        .arg(QString::fromStdString(message), imaging::IMAGING_LIBRARY_NAME);
}

}  // namespace

void Orvelle::open_image() {
    const QString path = prompts().open_file_name(this, "Open Image", last_directory, OPEN_FILTER);
    if (path.isEmpty()) return;
    last_directory = QFileInfo(path).absolutePath();

    std::optional<imaging::RasterImage> opened;
    if (const auto failure = run_waiting([&] { opened = imaging::open_image(to_fs_path(path)); })) {
        if (path.endsWith(".icns", Qt::CaseInsensitive))
            prompts().warning(this, "ICNS Format Error", icns_error_text(*failure));
        else
            prompts().critical(this, "Error",
                               "Failed to open image:\n" + QString::fromStdString(*failure));
        return;
    }
    current_image = std::move(opened);
    current_file_path = path;

    const auto failure = run_waiting([&] {
        if (path.endsWith(".ico", Qt::CaseInsensitive))
            run_ico_pass(*current_image, path, *status_bar);
        else if (path.endsWith(".icns", Qt::CaseInsensitive))
            run_icns_pass(*current_image, path, *status_bar);
        current_pixmap = make_display_pixmap(*current_image);
        has_unsaved_changes = false;
        update_image_display();
        update_status();
    });
    if (failure)
        prompts().critical(this, "Error", "Failed to open image:\n" + QString::fromStdString(*failure));
}
