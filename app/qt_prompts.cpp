/*
 * Answers each question with a modal Qt box: a call returns only once the user has dismissed it,
 * and the result goes back unchanged. Nothing is stored between calls.
 */
#include <QDialog>
#include <QFileDialog>

#include "app/prompts.h"

QString QtPrompts::open_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                  const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString QtPrompts::save_file_name(QWidget* parent, const QString& caption, const QString& path,
                                  const QString& filter) {
    // With its default options Qt itself asks before an existing file is chosen, so a path
    // returned here needs no second overwrite question.
    return QFileDialog::getSaveFileName(parent, caption, path, filter);
}

void QtPrompts::warning(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text);
}

void QtPrompts::critical(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
}

QMessageBox::StandardButton QtPrompts::question(QWidget* parent, const QString& title,
                                                const QString& text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton default_button) {
    return QMessageBox::question(parent, title, text, buttons, default_button);
}

void QtPrompts::about(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::about(parent, title, text);
}

// The dialog still belongs to the caller, who can read its fields after exec() returns.
int QtPrompts::exec_dialog(QDialog& dialog) { return dialog.exec(); }
