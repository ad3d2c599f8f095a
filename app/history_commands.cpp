// The edit history and the two exact edits, rotation and flipping. History
// entries are RasterImage copies, which share their pixels with the image they
// were taken from until one of them is written.
#include <QStatusBar>

#include "app/messages.h"
#include "app/orvelle.h"
#include "app/wait_cursor.h"
#include "imaging/error.h"
#include "imaging/ops/transform.h"

namespace {

constexpr int EDIT_MESSAGE_TIMEOUT_MS = 3000;
constexpr int STEP_MESSAGE_TIMEOUT_MS = 2000;

using Transform = imaging::RasterImage (*)(const imaging::RasterImage&);

Transform rotation(int degrees) {
    switch (degrees) {
        case 90: return imaging::rotate90_cw;
        case -90: return imaging::rotate90_ccw;
        case 180: return imaging::rotate180;
        default: throw imaging::Error("cannot rotate by " + std::to_string(degrees) + " degrees");
    }
}

// Undo and redo: the working image goes onto one stack and the newest entry
// of the other becomes the working image. Nothing changes when the working
// image cannot be put on the stack.
void step_history(std::optional<imaging::RasterImage>& current,
                  std::vector<imaging::RasterImage>& from, std::vector<imaging::RasterImage>& to) {
    to.push_back(*current);
    current = std::move(from.back());
    from.pop_back();
}

// The Undo or Redo command (`verb` "undo" or "redo", `done` its status
// text): one step from `from` to `to`, with the warnings and messages both share.
void step_command(Orvelle& window, std::vector<imaging::RasterImage>& from, std::vector<imaging::RasterImage>& to,
                  const QString& verb, const QString& done) {
    if (!window.current_image) {
        window.prompts().warning(&window, "Warning", NO_IMAGE_LOADED);
        return;
    }
    if (from.empty()) {
        window.status_bar->showMessage("Nothing to " + verb, EDIT_MESSAGE_TIMEOUT_MS);
        return;
    }
    const auto failure = run_waiting([&] {
        step_history(window.current_image, from, to);
        window.update_display_from_current_image();
    });
    if (failure) {
        window.prompts().critical(&window, "Error", "Failed to " + verb + ":\n" + QString::fromStdString(*failure));
        return;
    }
    window.status_bar->showMessage(done, STEP_MESSAGE_TIMEOUT_MS);
}

}  // namespace

void Orvelle::save_to_history() {
    if (!current_image) return;
    undo_stack.push_back(*current_image);
    if (int(undo_stack.size()) > max_history) undo_stack.erase(undo_stack.begin());
    redo_stack.clear();
    has_unsaved_changes = true;
}

void Orvelle::undo() { step_command(*this, undo_stack, redo_stack, "undo", "Undo"); }

void Orvelle::redo() { step_command(*this, redo_stack, undo_stack, "redo", "Redo"); }

void Orvelle::rotate_image(int degrees) {
    if (!current_image) {
        prompts().warning(this, "Warning", NO_IMAGE_LOADED);
        return;
    }
    const auto failure = run_waiting([&] {
        const Transform rotate = rotation(degrees);
        save_to_history();
        current_image = rotate(*current_image);
        update_display_from_current_image();
    });
    if (failure) {
        prompts().critical(this, "Error", "Failed to rotate image:\n" + QString::fromStdString(*failure));
        return;
    }
    status_bar->showMessage(QString::fromUtf8("Rotated %1\u00B0").arg(degrees), EDIT_MESSAGE_TIMEOUT_MS);
}

void Orvelle::flip_image(const QString& direction) {
    if (!current_image) {
        prompts().warning(this, "Warning", NO_IMAGE_LOADED);
        return;
    }
    const bool horizontal = direction == "horizontal";
    const auto failure = run_waiting([&] {
        if (!horizontal && direction != "vertical")
            throw imaging::Error("cannot flip in direction \"" + direction.toStdString() + "\"");
        save_to_history();
        current_image = horizontal ? imaging::mirror_left_right(*current_image)
                                   : imaging::mirror_top_bottom(*current_image);
        // Before the refresh: the summary line it posts takes the line over.
        status_bar->showMessage(horizontal ? "Flipped horizontally" : "Flipped vertically",
                                EDIT_MESSAGE_TIMEOUT_MS);
        update_display_from_current_image();
    });
    if (failure)
        prompts().critical(this, "Error", "Failed to flip image:\n" + QString::fromStdString(*failure));
}
