#pragma once

// A Prompts double for window tests: answers come from queues the test fills,
// dialogs are driven by a hook, and every call is recorded in order. A prompt
// the test did not script fails the test, so an unexpected question shows.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <deque>
#include <functional>
#include <ostream>
#include <utility>
#include <vector>

#include "app/prompts.h"

// Readable QString values in gtest failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace test_support {

enum class PromptKind { OpenFile, SaveFile, Warning, Critical, Question, About, Dialog };

struct PromptCall {
    PromptKind kind = PromptKind::OpenFile;
    QWidget* parent = nullptr;
    QString title;   // caption of a file dialog, title of a box, window title of a dialog
    QString text;    // text of a box
    QString path;    // starting folder or proposed path of a file dialog
    QString filter;  // filter of a file dialog
    QMessageBox::StandardButtons buttons = QMessageBox::NoButton;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    // Whether the wait cursor was up when the prompt came: it never should be.
    bool wait_cursor = false;
};

class ScriptedPrompts final : public Prompts {
public:
    // Names returned by the file dialogs, in order; an empty name is a cancel.
    std::deque<QString> open_names;
    std::deque<QString> save_names;
    // Replies to question boxes, in order.
    std::deque<QMessageBox::StandardButton> question_replies;
    // Runs instead of QDialog::exec: drive the dialog's widgets, then return
    // what exec would: QDialog::Accepted or QDialog::Rejected.
    std::function<int(QDialog&)> on_dialog;

    std::vector<PromptCall> calls;

    std::vector<PromptCall> calls_of(PromptKind kind) const {
        std::vector<PromptCall> found;
        for (const PromptCall& call : calls)
            if (call.kind == kind) found.push_back(call);
        return found;
    }

    QString open_file_name(QWidget* parent, const QString& caption, const QString& dir,
                           const QString& filter) override {
        PromptCall& call = record(PromptKind::OpenFile, parent, caption);
        call.path = dir;
        call.filter = filter;
        return next_name(open_names, "open file dialog");
    }
    QString save_file_name(QWidget* parent, const QString& caption, const QString& path,
                           const QString& filter) override {
        PromptCall& call = record(PromptKind::SaveFile, parent, caption);
        call.path = path;
        call.filter = filter;
        return next_name(save_names, "save file dialog");
    }
    void warning(QWidget* parent, const QString& title, const QString& text) override {
        record(PromptKind::Warning, parent, title).text = text;
    }
    void critical(QWidget* parent, const QString& title, const QString& text) override {
        record(PromptKind::Critical, parent, title).text = text;
    }
    QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton default_button) override {
        PromptCall& call = record(PromptKind::Question, parent, title);
        call.text = text;
        call.buttons = buttons;
        call.default_button = default_button;
        if (question_replies.empty()) {
            ADD_FAILURE() << "unscripted question: " << text.toStdString();
            return QMessageBox::NoButton;
        }
        const QMessageBox::StandardButton reply = question_replies.front();
        question_replies.pop_front();
        return reply;
    }
    void about(QWidget* parent, const QString& title, const QString& text) override {
        record(PromptKind::About, parent, title).text = text;
    }
    int exec_dialog(QDialog& dialog) override {
        record(PromptKind::Dialog, dialog.parentWidget(), dialog.windowTitle());
        if (!on_dialog) {
            ADD_FAILURE() << "unscripted dialog: " << dialog.windowTitle().toStdString();
            return QDialog::Rejected;
        }
        return on_dialog(dialog);
    }

private:
    PromptCall& record(PromptKind kind, QWidget* parent, const QString& title) {
        PromptCall& call = calls.emplace_back();
        call.kind = kind;
        call.parent = parent;
        call.title = title;
        call.wait_cursor = QApplication::overrideCursor() != nullptr;
        return call;
    }
    static QString next_name(std::deque<QString>& names, const char* what) {
        if (names.empty()) {
            ADD_FAILURE() << "unscripted " << what;
            return {};
        }
        QString name = std::move(names.front());
        names.pop_front();
        return name;
    }
};

}  // namespace test_support
