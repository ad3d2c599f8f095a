#pragma once

// The program's names, shared by the window and the Qt-free text rules.
inline constexpr const char* APP_NAME = "Orvelle";
inline constexpr const char* ORG_NAME = "Keldran";
inline constexpr const char* VERSION = "1.0.0";
