#include "dialogs/resize_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <algorithm>

#include "dialogs/return_key.h"
#include "dialogs/style_sheets.h"

namespace {

const QString LOCKED_TEXT = QString::fromUtf8("\U0001F512 Aspect Ratio: Locked");
const QString UNLOCKED_TEXT = QString::fromUtf8("\U0001F513 Aspect Ratio: Unlocked");

// Sets the partner box to the truncated target without letting it run its own
// linked update. The target is compared before the box clamps it, so a target
// of 0 is still set and comes out as 1. Targets past the box's range (a very
// narrow or tall picture) are capped first so the truncation stays defined.
void set_partner(QSpinBox* partner, double target) {
    const int truncated = int(std::min(target, double(partner->maximum()) + 1.0));
    if (partner->value() == truncated) return;
    const QSignalBlocker blocker(partner);
    partner->setValue(truncated);
}

}  // namespace

ResizeDialog::ResizeDialog(int current_width, int current_height, QWidget* parent)
    : QDialog(parent),
      current_width(current_width),
      current_height(current_height),
      aspect_ratio(double(current_width) / double(current_height)) {
    setWindowTitle("Resize Image");
    setMinimumSize(350, 200);

    auto* layout = new QFormLayout(this);

    // Each start value is set before the box's handler is connected, so
    // building the dialog runs no linked update.
    width_spin = new QSpinBox;
    width_spin->setRange(1, 10000);
    width_spin->setValue(current_width);
    last_width_ = width_spin->value();
    connect(width_spin, &QSpinBox::valueChanged, this, &ResizeDialog::on_width_changed);
    layout->addRow("Width (px):", width_spin);

    height_spin = new QSpinBox;
    height_spin->setRange(1, 10000);
    height_spin->setValue(current_height);
    last_height_ = height_spin->value();
    connect(height_spin, &QSpinBox::valueChanged, this, &ResizeDialog::on_height_changed);
    layout->addRow("Height (px):", height_spin);

    lock_check = new QPushButton(LOCKED_TEXT);
    lock_check->setCheckable(true);
    lock_check->setChecked(true);
    keep_return_for_ok(lock_check);
    // One name whatever the state, which its checked state tells.
    lock_check->setAccessibleName("Lock Aspect Ratio");
    connect(lock_check, &QPushButton::clicked, this, &ResizeDialog::toggle_lock);
    layout->addRow("", lock_check);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addRow(buttons);

    apply_dark_theme();
}

std::pair<int, int> ResizeDialog::get_size() const { return {width_spin->value(), height_spin->value()}; }

// Targets always come from the ratio, never from the partner's current value,
// so a clamped box does not drift the ratio.
void ResizeDialog::on_width_changed(int value) {
    if (value == last_width_) return;
    last_width_ = value;
    if (!lock_aspect) return;
    set_partner(height_spin, value / aspect_ratio);
    last_height_ = height_spin->value();
}

void ResizeDialog::on_height_changed(int value) {
    if (value == last_height_) return;
    last_height_ = value;
    if (!lock_aspect) return;
    set_partner(width_spin, value * aspect_ratio);
    last_width_ = width_spin->value();
}

void ResizeDialog::toggle_lock() {
    lock_aspect = lock_check->isChecked();
    if (lock_aspect) {
        lock_check->setText(LOCKED_TEXT);
        aspect_ratio = double(width_spin->value()) / double(height_spin->value());
    } else {
        lock_check->setText(UNLOCKED_TEXT);
    }
}

void ResizeDialog::apply_dark_theme() { setStyleSheet(RESIZE_DIALOG_STYLE_SHEET); }
