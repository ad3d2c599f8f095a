#pragma once

#include <QString>
#include <filesystem>

// The window keeps paths as QString; the image library takes filesystem paths.
inline std::filesystem::path to_fs_path(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}
