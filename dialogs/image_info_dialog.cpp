/*
 * Shows a key and value label for each row that info_rows makes from the image, its path and its
 * size on disk. The constructor does all the work, and closing the dialog hands nothing back.
 */
#include "dialogs/image_info_dialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <filesystem>
#include <system_error>

#include "dialogs/style_sheets.h"
#include "document/info_rules.h"

namespace {

// The size on disk now; absent when the file has gone or cannot be examined.
std::optional<std::uintmax_t> size_on_disk(const std::filesystem::path& path) {
    // With an error_code, file_size reports failure here instead of throwing. The number it
    // returns then is no real size, so the error is checked before it is used.
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) return std::nullopt;
    return size;
}

}  // namespace

ImageInfoDialog::ImageInfoDialog(const imaging::RasterImage& image, const QString& file_path, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle("Image Information");
    setMinimumWidth(500);

    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel("Image Details");
    heading->setStyleSheet("font-size: 16px; font-weight: bold; color: #ffffff;");
    layout->addWidget(heading);
    layout->addSpacing(10);

    auto* form = new QFormLayout;
    form->setSpacing(8);
    const std::filesystem::path path(QDir::toNativeSeparators(file_path).toStdString());
    // The file is examined once, before the first row is added; an unreadable size reaches
    // info_rows as an empty optional.
    for (const orvelle::info_rules::Row& row : orvelle::info_rules::info_rows(image, path, size_on_disk(path)))
        form->addRow(_create_label(QString::fromStdString(row.key)),
                     _create_value(QString::fromStdString(row.value)));
    layout->addLayout(form);
    layout->addSpacing(10);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);

    apply_dark_theme();
}

QLabel* ImageInfoDialog::_create_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setStyleSheet("color: #aaaaaa; font-weight: bold;");
    return label;
}

// Long values wrap instead of widening the dialog, and can be selected with the mouse for copying.
QLabel* ImageInfoDialog::_create_value(const QString& text) {
    auto* label = new QLabel(text);
    label->setStyleSheet("color: #ffffff;");
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The sheet makes labels white, but the keys stay grey because their own sheet wins.
void ImageInfoDialog::apply_dark_theme() { setStyleSheet(INFO_DIALOG_STYLE_SHEET); }
