#pragma once

#include <QMessageBox>
#include <QString>

class QDialog;
class QWidget;

// Every modal question the main window asks goes through this interface, so
// that tests can answer with scripted replies and record what was asked. The
// real implementation (QtPrompts) calls the Qt static functions with exactly
// the arguments it is given.
class Prompts {
public:
    virtual ~Prompts() = default;

    // QFileDialog::getOpenFileName / getSaveFileName; empty when cancelled.
    virtual QString open_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                   const QString& filter) = 0;
    virtual QString save_file_name(QWidget* parent, const QString& caption, const QString& path,
                                   const QString& filter) = 0;

    // QMessageBox::warning / critical / question / about.
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void critical(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual QMessageBox::StandardButton question(QWidget* parent, const QString& title,
                                                 const QString& text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton default_button) = 0;
    virtual void about(QWidget* parent, const QString& title, const QString& text) = 0;

    // Runs one of the application's own dialogs modally (QDialog::exec).
    virtual int exec_dialog(QDialog& dialog) = 0;
};

class QtPrompts final : public Prompts {
public:
    QString open_file_name(QWidget* parent, const QString& caption, const QString& dir,
                           const QString& filter) override;
    QString save_file_name(QWidget* parent, const QString& caption, const QString& path,
                           const QString& filter) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void critical(QWidget* parent, const QString& title, const QString& text) override;
    QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton default_button) override;
    void about(QWidget* parent, const QString& title, const QString& text) override;
    int exec_dialog(QDialog& dialog) override;
};
