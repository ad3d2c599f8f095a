// The history rules on their own: sequences of edits, steps and saves against
// the stacks' depths, the working image and the unsaved flag.
#include "document/history.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "imaging/error.h"
#include "tests/support/test_support.h"

namespace {

using imaging::RasterImage;

// The window's history fields, as a test's own.
struct Document {
    std::optional<RasterImage> current;
    std::vector<RasterImage> undo_stack;
    std::vector<RasterImage> redo_stack;
    int max_history = 20;
    bool has_unsaved_changes = false;

    orvelle::History history() { return {current, undo_stack, redo_stack, max_history, has_unsaved_changes}; }
};

// One letter per action: e an edit (a quarter turn), u undo, r redo, s a save
// (which only clears the flag), f an edit that fails after its entry.
void run(Document& document, const std::string& actions) {
    for (const char action : actions) {
        switch (action) {
            case 'e': orvelle::apply_to_document(document.history(), orvelle::Rotate{90}); break;
            case 'u': orvelle::step(document.history(), orvelle::Step::Undo); break;
            case 'r': orvelle::step(document.history(), orvelle::Step::Redo); break;
            case 's': document.has_unsaved_changes = false; break;
            case 'f':
                EXPECT_THROW(orvelle::apply_to_document(document.history(), orvelle::Crop{{5, 5, 1, 1}}),
                             imaging::Error);
                break;
        }
    }
}

TEST(HistoryRules, DepthsAndUnsavedFlagAfterSequences) {
    const struct {
        const char* name;
        std::string actions;
        std::size_t undo;
        std::size_t redo;
        bool unsaved;
        int quarter_turns;  // of the working image against the start
    } cases[] = {
        {"nothing yet", "", 0, 0, false, 0},
        {"one edit", "e", 1, 0, true, 1},
        {"21 edits keep 20", std::string(21, 'e'), 20, 0, true, 21},
        {"20 undos after 21 edits", std::string(21, 'e') + std::string(20, 'u'), 0, 20, true, 1},
        {"an undo with nothing left changes nothing", "euu", 0, 1, true, 0},
        {"a new edit empties the redo stack", "eeue", 2, 0, true, 2},
        {"undo then redo comes back", "eeur", 2, 0, true, 2},
        {"a redo with nothing to redo changes nothing", "er", 1, 0, true, 1},
        {"a step after a save leaves it saved", "esu", 0, 1, false, 0},
        {"an edit after a save unsaves", "esue", 1, 0, true, 1},
        {"a failed edit keeps its entry", "sf", 1, 0, true, 0},
    };
    const RasterImage start = test_support::pattern_image(imaging::Mode::RGB, 4, 3);
    for (const auto& c : cases) {
        Document document;
        document.current = start;
        run(document, c.actions);
        EXPECT_EQ(document.undo_stack.size(), c.undo) << c.name;
        EXPECT_EQ(document.redo_stack.size(), c.redo) << c.name;
        EXPECT_EQ(document.has_unsaved_changes, c.unsaved) << c.name;
        // A quarter turn swaps the sides; four of them give the start again.
        const bool turned = c.quarter_turns % 2 == 1;
        EXPECT_EQ(document.current->width(), turned ? 3 : 4) << c.name;
        if (c.quarter_turns % 4 == 0) {
            EXPECT_TRUE(document.current->same_pixels(start)) << c.name;
        }
    }
}

TEST(HistoryRules, EntriesShareThePixelsOfTheImagesTheyKeep) {
    Document document;
    document.current = test_support::pattern_image(imaging::Mode::RGB, 4, 3);
    const void* start_pixels = document.current->buffer_identity();
    run(document, "e");
    const void* turned_pixels = document.current->buffer_identity();
    EXPECT_EQ(document.undo_stack.back().buffer_identity(), start_pixels) << "the entry is no pixel copy";
    run(document, "u");
    EXPECT_EQ(document.current->buffer_identity(), start_pixels) << "undo hands back the entry itself";
    EXPECT_EQ(document.redo_stack.back().buffer_identity(), turned_pixels);
}

TEST(HistoryRules, NothingHappensWithoutAWorkingImage) {
    Document document;
    orvelle::save_to_history(document.history());
    orvelle::apply_to_document(document.history(), orvelle::Rotate{90});
    EXPECT_TRUE(document.undo_stack.empty());
    EXPECT_FALSE(document.has_unsaved_changes);
    EXPECT_FALSE(document.current);
}

TEST(HistoryRules, TheCapIsTheDocumentsOwn) {
    Document document;
    document.current = test_support::pattern_image(imaging::Mode::L, 2, 2);
    document.max_history = 3;
    run(document, "eeeee");
    EXPECT_EQ(document.undo_stack.size(), 3u);
}

}  // namespace
