/*
 * Moves whole images between the working image and two stacks. The struct holds references, so a
 * const History still changes its owner's fields. An edit is saved before it is applied, so that
 * undo gets the picture from before it.
 */
#include "document/history.h"

namespace orvelle {

void save_to_history(const History& history) {
    if (!history.current) return;
    history.undo_stack.push_back(*history.current);
    if (int(history.undo_stack.size()) > history.max_history)
        history.undo_stack.erase(history.undo_stack.begin());
    history.redo_stack.clear();
    history.has_unsaved_changes = true;
}

void apply_to_document(const History& history, const Edit& edit) {
    if (!history.current) return;
    save_to_history(history);
    history.current = apply_edit(*history.current, edit);
}

void drop_history(const History& history) {
    history.undo_stack.clear();
    history.redo_stack.clear();
}

bool step(const History& history, Step step) {
    std::vector<imaging::RasterImage>& from = step == Step::Undo ? history.undo_stack : history.redo_stack;
    std::vector<imaging::RasterImage>& to = step == Step::Undo ? history.redo_stack : history.undo_stack;
    if (from.empty()) return false;
    // This copy can run out of memory, so it comes before the working image is overwritten.
    to.push_back(*history.current);
    history.current = std::move(from.back());
    from.pop_back();
    return true;
}

}  // namespace orvelle
