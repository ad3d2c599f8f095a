#pragma once

#include <QDialog>
#include <utility>

class QPushButton;
class QSpinBox;

// Asks for a new pixel size, with a toggle that keeps the aspect ratio.
class ResizeDialog : public QDialog {
    Q_OBJECT

public:
    ResizeDialog(int current_width, int current_height, QWidget* parent = nullptr);

    std::pair<int, int> get_size() const;

    const int current_width;
    const int current_height;
    // Width over height that the lock keeps; taken afresh on every lock.
    double aspect_ratio;
    bool lock_aspect = true;
    QSpinBox* width_spin = nullptr;
    QSpinBox* height_spin = nullptr;
    QPushButton* lock_check = nullptr;

public slots:
    void on_width_changed(int value);
    void on_height_changed(int value);
    void toggle_lock();

private:
    void apply_dark_theme();

    // The value each box held when its handler last ran. A spin box emits its
    // value again when Return is pressed in it; that re-emission of an
    // unchanged value is ignored, or the partner would be recomputed from
    // the ratio and move (640 x 427 would become 640 x 426).
    int last_width_ = 0;
    int last_height_ = 0;
};
