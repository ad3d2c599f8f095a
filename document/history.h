#pragma once

// The edit history of a document: an undo stack and a redo stack of whole
// images (copies that share their pixels until written), the cap on the undo
// stack, and the unsaved flag that an edit raises. The window keeps these as
// its own fields; this view of them is what the rules work on.

#include <optional>
#include <vector>

#include "document/edit.h"
#include "imaging/image.h"

namespace orvelle {

struct History {
    std::optional<imaging::RasterImage>& current;
    std::vector<imaging::RasterImage>& undo_stack;
    std::vector<imaging::RasterImage>& redo_stack;
    const int& max_history;
    bool& has_unsaved_changes;
};

// Before an edit: the working image onto the undo stack (its oldest entry
// dropped past max_history), the redo stack emptied, the document unsaved.
// Without a working image nothing happens.
void save_to_history(const History& history);

// The history entry, then the edit: the working image becomes the edited
// one. A failing edit leaves the entry pushed and the working image as it was.
// Without a working image nothing happens.
void apply_to_document(const History& history, const Edit& edit);

// A document replaced or closed: the history was the old picture's, and undo
// must not bring it back under another file's name, so both stacks are
// emptied. The unsaved flag is the caller's.
void drop_history(const History& history);

enum class Step { Undo, Redo };

// One step of undo or redo: the working image onto the other stack and the
// newest entry of this one the working image; the unsaved flag stays. False,
// with nothing changed, when this stack is empty; nothing changes either when
// the working image cannot be put on the other stack. Needs a working image.
bool step(const History& history, Step step);

}  // namespace orvelle
