#pragma once

#include <QDialog>
#include <cstdint>
#include <utility>

#include "document/dpi_rules.h"

class QLabel;
class QPushButton;
class QSpinBox;

// Gathers a new DPI pair and whether to resample, with a live preview.
class DPIDialog : public QDialog {
    Q_OBJECT

public:
    explicit DPIDialog(orvelle::dpi_rules::Dpi current_dpi = {}, std::pair<int, int> image_size = {1, 1},
                       QWidget* parent = nullptr);

    std::pair<int, int> get_dpi() const;
    bool should_resample() const;
    // The size unchanged without resampling, else the size rule's result
    // (which may be 0 or far past any limit; the command refuses those).
    std::pair<std::int64_t, std::int64_t> get_new_dimensions() const;

    const orvelle::dpi_rules::Dpi current_dpi;
    const int image_width;
    const int image_height;
    QSpinBox* dpi_x_spin = nullptr;
    QSpinBox* dpi_y_spin = nullptr;
    QPushButton* resample_check = nullptr;
    QLabel* preview_label = nullptr;

public slots:
    void toggle_resample();
    void update_preview();
    void set_preset(int dpi);

private:
    QSpinBox* make_dpi_spin(double stored);
    void apply_dark_theme();
};
