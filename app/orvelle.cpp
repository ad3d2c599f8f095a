// The main window's shell: construction, menus, toolbar, About and the theme.
// The commands live beside it in app/, one file per group.
#include "app/orvelle.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/messages.h"
#include "app/status_tip_filter.h"
#include "app/style_sheets.h"
#include "document/status_rules.h"

// A null argument gives the window the Qt dialogs; otherwise it takes ownership of the prompts
// passed in, and the commands ask all their questions through them. File dialogs start in the home
// directory until a command records another one.
Orvelle::Orvelle(std::unique_ptr<Prompts> prompts)
    : last_directory(QDir::homePath()),
      prompts_(prompts ? std::move(prompts) : std::make_unique<QtPrompts>()) {
    init_ui();
    apply_dark_theme();
}

Orvelle::~Orvelle() = default;

// Builds the widgets once. Each gets a parent here or through the call that places it, so Qt
// deletes them with the window; image_label and status_bar are kept as members because the
// commands write to them later.
void Orvelle::init_ui() {
    setWindowTitle(QString::fromStdString(orvelle::window_title(std::nullopt)));
    setGeometry(100, 100, 1024, 768);
    setMinimumSize(800, 600);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(central);

    // The menus and the toolbar can come before the view and the status bar, since their commands
    // touch those members only when triggered, after construction.
    create_menu_bar();
    create_toolbar();

    scroll_area = new QScrollArea(central);
    scroll_area->setAlignment(Qt::AlignCenter);
    // The area stretches the label over the whole view, so that the centred text sits in the
    // middle; a picture larger than the view scrolls instead.
    scroll_area->setWidgetResizable(true);
    scroll_area->setAccessibleName("Image view");

    image_label = new QLabel(NO_IMAGE_LOADED);
    image_label->setAlignment(Qt::AlignCenter);
    image_label->setStyleSheet(NO_IMAGE_LABEL_STYLE_SHEET);
    // The label was made without a parent; the scroll area takes ownership of it here.
    scroll_area->setWidget(image_label);
    // setWidget turns on the label's own background fill, which would paint
    // the platform's light window colour over the view's dark one.
    image_label->setAutoFillBackground(false);
    layout->addWidget(scroll_area);

    status_bar = new QStatusBar(this);
    setStatusBar(status_bar);
    status_bar->showMessage("Ready");
    // The window is both the watched object and the filter's parent, so the filter lives as long
    // as it is needed.
    installEventFilter(new EmptyStatusTipFilter(this));
}

// Each entry calls a member function through a small lambda. The commands check for themselves
// whether there is a picture, so no entry is disabled while none is open.
void Orvelle::create_menu_bar() {
    QMenuBar* bar = menuBar();
    // The type of command is left open because each lambda has its own. Passing this as the
    // context ends the connection with the window, so a command cannot run on a destroyed one.
    const auto add_item = [this](QMenu* menu, const QString& text, const char* shortcut,
                                 auto command) {
        auto* action = new QAction(text, this);
        // A null shortcut leaves the entry without a key, as for "Rotate 180°" or "Resize...".
        if (shortcut) action->setShortcut(QKeySequence(QString::fromLatin1(shortcut)));
        connect(action, &QAction::triggered, this, command);
        menu->addAction(action);
    };

    QMenu* file_menu = bar->addMenu("File");
    add_item(file_menu, "Open...", "Ctrl+O", [this] { open_image(); });
    add_item(file_menu, "Save", "Ctrl+S", [this] { save_image(); });
    add_item(file_menu, "Save As...", "Ctrl+Shift+S", [this] { save_image_as(); });
    file_menu->addSeparator();
    add_item(file_menu, "Close Image", "Ctrl+W", [this] { close_image(); });
    file_menu->addSeparator();
    // Exit closes the window rather than quitting outright, so it takes the same path as the
    // window's own close button. By Qt's default, closing the last window ends the event loop in
    // main.
    add_item(file_menu, "Exit", "Ctrl+Q", [this] { close(); });

    QMenu* edit_menu = bar->addMenu("Edit");
    add_item(edit_menu, "Undo", "Ctrl+Z", [this] { undo(); });
    add_item(edit_menu, "Redo", "Ctrl+Y", [this] { redo(); });
    edit_menu->addSeparator();
    QMenu* rotate_menu = edit_menu->addMenu("Rotate");
    add_item(rotate_menu, QString::fromUtf8("Rotate 90\u00B0 Clockwise"), "Ctrl+R",
             [this] { rotate_image(90); });
    add_item(rotate_menu, QString::fromUtf8("Rotate 90\u00B0 Counter-Clockwise"), "Ctrl+Shift+R",
             [this] { rotate_image(-90); });
    // A half turn gives the same picture either way, so one entry serves both directions.
    add_item(rotate_menu, QString::fromUtf8("Rotate 180\u00B0"), nullptr,
             [this] { rotate_image(180); });
    QMenu* flip_menu = edit_menu->addMenu("Flip");
    // The direction is a plain text that flip_image parses at run time, so a misspelling here
    // would show up only when the entry is used.
    add_item(flip_menu, "Flip Horizontal", "Ctrl+H", [this] { flip_image("horizontal"); });
    add_item(flip_menu, "Flip Vertical", "Ctrl+Shift+H", [this] { flip_image("vertical"); });
    edit_menu->addSeparator();
    add_item(edit_menu, "Resize...", nullptr, [this] { resize_image(); });
    add_item(edit_menu, "Crop...", nullptr, [this] { crop_image(); });
    edit_menu->addSeparator();
    add_item(edit_menu, "Change DPI...", nullptr, [this] { change_dpi(); });
    add_item(edit_menu, "Convert Format...", nullptr, [this] { convert_format(); });

    QMenu* help_menu = bar->addMenu("Help");
    add_item(help_menu, "Image Information", "Ctrl+I", [this] { show_image_info(); });
    help_menu->addSeparator();
    add_item(help_menu, "About", nullptr, [this] { show_about(); });
}

// Offers a selection of the menu commands through the same member functions, so a change to a
// command reaches both places.
void Orvelle::create_toolbar() {
    auto* toolbar = new QToolBar(this);
    toolbar->setMovable(false);
    addToolBar(toolbar);
    // The text must be a symbol, one space, then the words: the accessible name is everything
    // after the first space, so "⇄ Flip H" gives "Flip H". Without a space the name would come out
    // empty.
    const auto add_button = [this, toolbar](const char* utf8_text, auto command) {
        auto* button = new QPushButton(QString::fromUtf8(utf8_text), toolbar);
        // Assistive technology reads the word alone; the symbol before it is decoration.
        button->setAccessibleName(button->text().section(' ', 1));
        connect(button, &QPushButton::clicked, this, command);
        toolbar->addWidget(button);
    };

    add_button("\U0001F4C2 Open", [this] { open_image(); });
    add_button("\U0001F4BE Save", [this] { save_image(); });
    add_button("\u2716\uFE0F Close", [this] { close_image(); });
    toolbar->addSeparator();
    add_button("\u21B6 Undo", [this] { undo(); });
    add_button("\u21B7 Redo", [this] { redo(); });
    toolbar->addSeparator();
    // The single button turns clockwise; the other turns are in the menu only.
    add_button("\u21BB Rotate", [this] { rotate_image(90); });
    add_button("\u21C4 Flip H", [this] { flip_image("horizontal"); });
    toolbar->addSeparator();
    add_button("\U0001F4D0 Resize", [this] { resize_image(); });
    add_button("\u2702\uFE0F Crop", [this] { crop_image(); });
    toolbar->addSeparator();
    add_button("\U0001F50D DPI", [this] { change_dpi(); });
    add_button("\U0001F504 Convert", [this] { convert_format(); });
    toolbar->addSeparator();
    add_button("\u2139\uFE0F Info", [this] { show_image_info(); });
    // The button Qt adds for the buttons a narrow window has no room for.
    if (auto* more = toolbar->findChild<QToolButton*>("qt_toolbar_ext_button")) more->setAccessibleName("More buttons");
}

void Orvelle::show_about() {
    // The three values fill their markers in one arg call, so a percent sign followed by a digit
    // in one of them is not taken for a marker.
    prompts().about(this, QStringLiteral("About %1").arg(APP_NAME),
                    QStringLiteral("<h2>%1</h2><p>Version %2</p><p><b>%3</b></p>"
                                   "<p>A simple image converter and editor</p><p>Features:</p>"
                                   "<ul><li>Convert between image formats</li>"
                                   "<li>Resize images</li>"
                                   "<li>Crop images with interactive handles</li>"
                                   "<li>Change DPI</li></ul>")
                        .arg(APP_NAME, VERSION, ORG_NAME));
}

// Set on the window, the sheet reaches its child widgets too, including ones added later. The
// label's own sheet for the empty view takes precedence over it where both set a property.
void Orvelle::apply_dark_theme() { setStyleSheet(MAIN_WINDOW_STYLE_SHEET); }
