#pragma once

#include <QMainWindow>
#include <QPixmap>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "app/messages.h"
#include "app/prompts.h"
#include "document/app_names.h"
#include "document/history.h"
#include "document/save_rules.h"
#include "imaging/image.h"

class QLabel;
class QScrollArea;
class QStatusBar;

// The one main window. Its commands ask through the prompt seam or a dialog,
// compute with the window-free logic of document/, set the fields below and
// refresh; they are defined in app/, one file per group of commands.
class Orvelle : public QMainWindow {
    Q_OBJECT

public:
    // Without prompts, the real Qt dialogs and message boxes are used.
    explicit Orvelle(std::unique_ptr<Prompts> prompts = nullptr);
    ~Orvelle() override;

    // Document state, in the order the constructor sets it.
    std::optional<imaging::RasterImage> current_image;
    std::optional<QString> current_file_path;
    std::optional<QPixmap> current_pixmap;
    QString last_directory;
    std::vector<imaging::RasterImage> undo_stack;
    std::vector<imaging::RasterImage> redo_stack;
    int max_history = 20;
    bool has_unsaved_changes = false;

    // Widgets.
    QScrollArea* scroll_area = nullptr;
    QLabel* image_label = nullptr;
    QStatusBar* status_bar = nullptr;

    Prompts& prompts() { return *prompts_; }

public slots:
    void save_to_history();
    void undo();
    void redo();
    void rotate_image(int degrees);
    void flip_image(const QString& direction);
    void update_display_from_current_image();
    void close_image();
    void open_image();
    void update_image_display();
    void update_status();
    void save_image();
    void save_image_as();
    void resize_image();
    void crop_image();
    void change_dpi();
    void convert_format();
    void show_image_info();
    void show_about();
    void apply_dark_theme();

private:
    void init_ui();
    void create_menu_bar();
    void create_toolbar();

    // The document's history fields, as the rules of document/history.h take them.
    orvelle::History history();
    // The guard of every command that needs a working image (and, with
    // `with_display_copy`, its display copy): false, after a "Warning" box
    // with `warning`, when there is none.
    bool require_working_image(const char* warning = NO_IMAGE_LOADED, bool with_display_copy = false);
    // The document's transitions (app/document_state.cpp), the only code that
    // sets the working image or the path: whenever there is a working image,
    // there is also a path.
    // Open: a new picture from `path`, with a history of its own.
    void replace_document(imaging::RasterImage image, const QString& path);
    // Save As: the document's file is `path` from now on, and its folder the
    // one the file dialogs offer.
    void move_document(const QString& path);
    // Convert: the picture written to `path` becomes the document, which keeps
    // its history and its unsaved flag.
    void adopt_written_file(imaging::RasterImage image, const QString& path);
    // Close Image: no picture, path, display copy, history or unsaved change.
    void clear_document();
    void step_command(orvelle::Step step, const QString& verb, const QString& done);
    // The one refresh: a new display copy of the working image, the view and
    // the summary line. Failures propagate, for the caller's own handling.
    void show_current_image();
    bool write_document(const QString& path, orvelle::SaveCommand command);
    // True when there are no unsaved changes or the user agrees to lose them.
    bool may_discard_changes();

    std::unique_ptr<Prompts> prompts_;
};
