#pragma once

// Texts that several commands of the window share.
inline constexpr const char* NO_IMAGE_LOADED = "No image loaded";
inline constexpr const char* NO_IMAGE_TO_SAVE = "No image to save";
// The view's look while no image is shown.
inline constexpr const char* NO_IMAGE_LABEL_STYLE_SHEET =
    "QLabel { color: #888888; font-size: 16px; }";
