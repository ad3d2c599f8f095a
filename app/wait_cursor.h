#pragma once

#include <QApplication>
#include <QCursor>
#include <exception>
#include <optional>
#include <string>

#include "app/failure_text.h"

// Shows the wait cursor for as long as the guard lives, however the scope is
// left. Hold it around the decoding, encoding or transforming itself, never
// around a modal dialog the user has to answer.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// Runs `work` under the wait cursor and returns the text of the failure it
// threw (failure_text, about `file` where the work reads or writes one), or
// nothing when it succeeded. The cursor is gone again when this returns, so
// the caller can show its error box with the normal cursor.
template <typename Work>
std::optional<std::string> run_waiting(Work&& work, const QString& file = {}) {
    const WaitCursor wait;
    try {
        work();
        return std::nullopt;
    } catch (const std::exception& error) {
        return failure_text(error, file).toStdString();
    }
}
