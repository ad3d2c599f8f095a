#pragma once

// The dialogs' part of the dark theme. Each dialog installs its own sheet in
// its apply_dark_theme(); it inherits the main window's sheet through the
// parent chain, so these only add or override. The sheets share their rules
// by composition, so a shared rule is written once.

#include <QString>

namespace dialog_sheets {

// Dark background, white text.
inline const QString DIALOG_AND_LABELS = QStringLiteral(R"(
QDialog {
    background-color: #2b2b2b;
    color: #ffffff;
}
QLabel {
    color: #ffffff;
}
)");

inline const QString SPIN_BOXES = QStringLiteral(R"(QSpinBox {
    background-color: #3c3c3c;
    color: #ffffff;
    border: 1px solid #555555;
    padding: 3px;
}
)");

// The spin boxes' step buttons, as the sheet's border on the box would
// otherwise leave them: no arrows, only a faint dash. Each arrow is drawn by
// its borders alone, like the convert dialog's combo arrow below, and greys
// out at the end of the range.
inline const QString SPIN_BUTTONS = QStringLiteral(R"(QSpinBox::up-button, QSpinBox::down-button {
    subcontrol-origin: padding;
    width: 16px;
    background-color: #3c3c3c;
    border-left: 1px solid #555555;
}
QSpinBox::up-button {
    subcontrol-position: top right;
}
QSpinBox::down-button {
    subcontrol-position: bottom right;
}
QSpinBox::up-button:hover, QSpinBox::down-button:hover {
    background-color: #4c4c4c;
}
QSpinBox::up-arrow, QSpinBox::down-arrow {
    image: none;
    width: 0;
    height: 0;
    border-left: 4px solid rgba(255, 255, 255, 0);
    border-right: 4px solid rgba(255, 255, 255, 0);
}
QSpinBox::up-arrow {
    border-bottom: 4px solid #ffffff;
}
QSpinBox::down-arrow {
    border-top: 4px solid #ffffff;
}
QSpinBox::up-arrow:off, QSpinBox::up-arrow:disabled {
    border-bottom-color: #777777;
}
QSpinBox::down-arrow:off, QSpinBox::down-arrow:disabled {
    border-top-color: #777777;
}
)");

// The buttons of the resize and DPI dialogs, open at the end of their
// declarations so the DPI dialog can add one.
inline const QString BUTTON_DECLARATIONS = QStringLiteral(R"(QPushButton {
    background-color: #3c3c3c;
    color: #ffffff;
    border: 1px solid #555555;
    padding: 5px;
)");

inline const QString BUTTON_HOVER = QStringLiteral(R"(}
QPushButton:hover {
    background-color: #4c4c4c;
}
)");

// Where the keyboard focus is: the control's 1 px border turns light blue,
// which stands out on the dark fields and buttons (Qt's own focus frame is a
// dark teal there, barely seen, and none on the combo box). Added after the
// rules above and changing none of them; the main window's sheet gives
// message boxes the same.
inline const QString FOCUS = QStringLiteral(R"(QPushButton:focus, QSpinBox:focus, QComboBox:focus {
    border: 1px solid #4da3ff;
}
)");

}  // namespace dialog_sheets

// The crop and information dialogs look alike: the shared rules alone.
inline const QString CROP_DIALOG_STYLE_SHEET = dialog_sheets::DIALOG_AND_LABELS + dialog_sheets::FOCUS;
inline const QString INFO_DIALOG_STYLE_SHEET = CROP_DIALOG_STYLE_SHEET;

inline const QString RESIZE_DIALOG_STYLE_SHEET = dialog_sheets::DIALOG_AND_LABELS + dialog_sheets::SPIN_BOXES +
                                                 dialog_sheets::BUTTON_DECLARATIONS + dialog_sheets::BUTTON_HOVER +
                                                 dialog_sheets::SPIN_BUTTONS + dialog_sheets::FOCUS;

// As the resize dialog, plus a minimum width so the preset buttons stay
// readable.
inline const QString DPI_DIALOG_STYLE_SHEET = dialog_sheets::DIALOG_AND_LABELS + dialog_sheets::SPIN_BOXES +
                                              dialog_sheets::BUTTON_DECLARATIONS +
                                              QStringLiteral("    min-width: 50px;\n") + dialog_sheets::BUTTON_HOVER +
                                              dialog_sheets::SPIN_BUTTONS + dialog_sheets::FOCUS;

// The combo box arrow is drawn by the down-arrow's borders alone: transparent
// sides and a white top make a small downward arrowhead. Two additions make
// Qt draw it so: the box inside the borders has no size, and the sides are a
// transparent white, because Qt joins an edge to its neighbour with a slant
// only where that neighbour is not exactly "transparent" (else the top edge
// is a white bar). The combo's white text reaches its drop-down list too, so
// the list gets the dialog's dark background, and the menus' selection colour
// for the styles that draw the list as a plain view.
inline const QString CONVERT_DIALOG_STYLE_SHEET = QStringLiteral(R"(
QDialog {
    background-color: #2b2b2b;
    color: #ffffff;
}
QLabel, QGroupBox {
    color: #ffffff;
}
QComboBox, QSpinBox {
    background-color: #3c3c3c;
    color: #ffffff;
    border: 1px solid #555555;
    padding: 3px;
}
QComboBox::drop-down {
    border: none;
}
QComboBox::down-arrow {
    image: none;
    border-left: 5px solid transparent;
    border-right: 5px solid transparent;
    border-top: 5px solid #ffffff;
    width: 0;
    height: 0;
    border-left-color: rgba(255, 255, 255, 0);
    border-right-color: rgba(255, 255, 255, 0);
}
QComboBox QAbstractItemView {
    background-color: #2b2b2b;
    color: #ffffff;
    selection-background-color: #3c3c3c;
}
)") + dialog_sheets::SPIN_BUTTONS + dialog_sheets::FOCUS;
