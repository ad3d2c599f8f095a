#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QGroupBox;
class QSpinBox;

// Picks the target format and, for JPEG and WEBP, the encoder quality.
class ConvertDialog : public QDialog {
    Q_OBJECT

public:
    explicit ConvertDialog(const QString& current_format = "PNG", QWidget* parent = nullptr);

    QString get_format() const;
    int get_quality() const;

    QComboBox* format_combo = nullptr;
    QGroupBox* quality_group = nullptr;
    QSpinBox* quality_spin = nullptr;

public slots:
    void update_quality_visibility(const QString& format_name);

private:
    void apply_dark_theme();
};
