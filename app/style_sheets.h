#pragma once

// The dark theme: one Qt style sheet per window class, each installed on the
// window or dialog itself by its apply_dark_theme(). Nothing is set on the
// QApplication; dialogs and message boxes inherit the main window's sheet
// through the parent chain, so a dialog's sheet only adds or overrides.

// The toolbar's extension button, which holds the buttons a narrow window
// has no room for, looks like the buttons themselves: Qt draws it as a dark
// grey icon, nearly invisible on the toolbar, so it shows a white "»" as text.
// The button with the keyboard focus (in a message box) has a light blue
// border, as in the dialogs.
inline constexpr const char* MAIN_WINDOW_STYLE_SHEET = R"(
QMainWindow {
    background-color: #1e1e1e;
}
QMenuBar {
    background-color: #2b2b2b;
    color: #ffffff;
    border-bottom: 1px solid #3c3c3c;
}
QMenuBar::item:selected {
    background-color: #3c3c3c;
}
QMenu {
    background-color: #2b2b2b;
    color: #ffffff;
    border: 1px solid #3c3c3c;
}
QMenu::item:selected {
    background-color: #3c3c3c;
}
QToolBar {
    background-color: #2b2b2b;
    border-bottom: 1px solid #3c3c3c;
    spacing: 5px;
    padding: 5px;
}
QToolButton#qt_toolbar_ext_button {
    background-color: #3c3c3c;
    color: #ffffff;
    border: 1px solid #555555;
    border-radius: 3px;
    padding: 0px;
    font-size: 16px;
    font-weight: bold;
    qproperty-toolButtonStyle: ToolButtonTextOnly;
    qproperty-text: ")" "\u00BB" R"(";
}
QToolButton#qt_toolbar_ext_button:hover {
    background-color: #4c4c4c;
}
QToolButton#qt_toolbar_ext_button:pressed, QToolButton#qt_toolbar_ext_button:checked {
    background-color: #2c2c2c;
}
QPushButton {
    background-color: #3c3c3c;
    color: #ffffff;
    border: 1px solid #555555;
    padding: 5px 10px;
    border-radius: 3px;
}
QPushButton:hover {
    background-color: #4c4c4c;
}
QPushButton:pressed {
    background-color: #2c2c2c;
}
QScrollArea {
    background-color: #252525;
    border: none;
}
QStatusBar {
    background-color: #2b2b2b;
    color: #ffffff;
    border-top: 1px solid #3c3c3c;
}
QPushButton:focus {
    border: 1px solid #4da3ff;
}
)";
