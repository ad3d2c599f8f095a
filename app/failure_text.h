#pragma once

#include <QFileInfo>
#include <QString>
#include <exception>
#include <new>

// The text an error box shows for a failure: the library's message, or for
// memory that could not be had (which says only "std::bad_alloc") "out of
// memory", naming the file the command was reading or writing where it has one.
inline QString failure_text(const std::exception& error, const QString& file = {}) {
    if (!dynamic_cast<const std::bad_alloc*>(&error)) return QString::fromUtf8(error.what());
    if (file.isEmpty()) return "out of memory";
    return QString("'%1': out of memory").arg(QFileInfo(file).fileName());
}
