#pragma once

// Texts and timings that several commands of the window share.
inline constexpr const char* NO_IMAGE_LOADED = "No image loaded";
inline constexpr const char* NO_IMAGE_TO_SAVE = "No image to save";
// How long the status bar shows a command's message: the outcome of an edit,
// a save or a conversion, and the longer notes of the icon passes and the DPI
// command.
inline constexpr int MESSAGE_TIMEOUT_MS = 3000;
inline constexpr int NOTE_TIMEOUT_MS = 5000;
// The view's look while no image is shown.
inline constexpr const char* NO_IMAGE_LABEL_STYLE_SHEET =
    "QLabel { color: #888888; font-size: 16px; }";
