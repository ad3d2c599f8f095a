#pragma once

#include <QDialog>
#include <QString>

#include "imaging/image.h"

class QLabel;

// A read-only list of the working image's and its file's properties, built
// once with the values of the moment it opens.
class ImageInfoDialog : public QDialog {
    Q_OBJECT

public:
    ImageInfoDialog(const imaging::RasterImage& image, const QString& file_path, QWidget* parent = nullptr);

private:
    static QLabel* _create_label(const QString& text);
    static QLabel* _create_value(const QString& text);
    void apply_dark_theme();
};
