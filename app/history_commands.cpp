// Undo and redo, and the two exact edits, rotation and flipping.
#include <QStatusBar>

#include "app/messages.h"
#include "app/orvelle.h"
#include "app/wait_cursor.h"
#include "document/history.h"

namespace {

// Steps are often repeated quickly, so their note stays 2 seconds against the 3 of
// MESSAGE_TIMEOUT_MS.
constexpr int STEP_MESSAGE_TIMEOUT_MS = 2000;

}  // namespace

// The orvelle:: prefix is needed: without it the name finds this member, which takes no argument.
void Orvelle::save_to_history() { orvelle::save_to_history(history()); }

void Orvelle::undo() { step_command(orvelle::Step::Undo, "undo", "Undo"); }

void Orvelle::redo() { step_command(orvelle::Step::Redo, "redo", "Redo"); }

// `verb` names the step in the messages, `done` is its status text.
void Orvelle::step_command(orvelle::Step step, const QString& verb, const QString& done) {
    if (!require_working_image()) return;
    // run_waiting returns only a failure text, so the closure reports through this variable
    // whether there was a step to take.
    bool stepped = false;
    const auto failure = run_waiting([&] {
        stepped = orvelle::step(history(), step);
        // With nothing to step to, the picture is unchanged and the costly display copy is not
        // rebuilt.
        if (stepped) update_display_from_current_image();
    });
    if (failure) {
        prompts().critical(this, "Error", "Failed to " + verb + ":\n" + QString::fromStdString(*failure));
        return;
    }
    // An empty history is no error: it gets a status note such as "Nothing to undo", not a dialog.
    if (!stepped) {
        status_bar->showMessage("Nothing to " + verb, MESSAGE_TIMEOUT_MS);
        return;
    }
    status_bar->showMessage(done, STEP_MESSAGE_TIMEOUT_MS);
}

// Positive degrees turn clockwise, as the menu passes them: 90 and -90 for the quarter turns, 180
// for the half.
void Orvelle::rotate_image(int degrees) {
    if (!require_working_image()) return;
    const auto failure = run_waiting([&] {
        orvelle::apply_to_document(history(), orvelle::rotation(degrees));
        update_display_from_current_image();
    });
    if (failure) {
        prompts().critical(this, "Error", "Failed to rotate image:\n" + QString::fromStdString(*failure));
        return;
    }
    status_bar->showMessage(QString::fromUtf8("Rotated %1\u00B0").arg(degrees), MESSAGE_TIMEOUT_MS);
}

void Orvelle::flip_image(const QString& direction) {
    if (!require_working_image()) return;
    // Declared outside the closure because the closing message reads it. The direction text is
    // parsed inside, so an exception from the parsing is reported as a failed flip, and the
    // function returns before this initial value could be used.
    orvelle::FlipDirection flip{};
    const auto failure = run_waiting([&] {
        flip = orvelle::flip_direction(direction.toStdString());
        orvelle::apply_to_document(history(), orvelle::Flip{flip});
        update_display_from_current_image();
    });
    if (failure) {
        prompts().critical(this, "Error", "Failed to flip image:\n" + QString::fromStdString(*failure));
        return;
    }
    // After the refresh, as for rotation, so the summary line does not replace it at once.
    status_bar->showMessage(flip == orvelle::FlipDirection::Horizontal ? "Flipped horizontally" : "Flipped vertically",
                            MESSAGE_TIMEOUT_MS);
}
