#pragma once

// The program's names, shared by the window and the Qt-free text rules. The
// version and the id come from the build (the top CMakeLists.txt).
inline constexpr const char* APP_NAME = "Orvelle";
inline constexpr const char* ORG_NAME = "Keldran";
inline constexpr const char* VERSION = ORVELLE_VERSION;
inline constexpr const char* APP_ID = ORVELLE_APP_ID;
