/*
 * Asks for a new DPI pair and a resample choice, and shows their effect on pixel size and print
 * size before OK is pressed. The two spin boxes and the checkable button hold the user's answer;
 * the getters read it straight from them. Edits to a box, preset clicks that change a value and
 * clicks on the toggle all end in update_preview, which rewrites the label from the getters and
 * the starting values. No image is changed here, so the caller has to read the getters and act on
 * them.
 */
#include "dialogs/dpi_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "dialogs/return_key.h"
#include "dialogs/style_sheets.h"

namespace dpi_rules = orvelle::dpi_rules;

namespace {

// A checkable push button draws no tick box, so the first character (empty or ticked box) shows
// the state; toggle_resample swaps the texts.
const QString RESAMPLE_OFF_TEXT = QString::fromUtf8("\u2610 Resample Image (change pixel dimensions)");
const QString RESAMPLE_ON_TEXT = QString::fromUtf8("\u2611 Resample Image (change pixel dimensions)");

// A preset outside the spin boxes' range would be clamped on click and so differ from its button's
// label.
constexpr int PRESETS[] = {72, 96, 150, 300, 600};

QString rounded(double value) { return QString::fromStdString(dpi_rules::rounded_text(value)); }

QString two_decimals(double value) { return QString::number(value, 'f', 2); }

}  // namespace

DPIDialog::DPIDialog(dpi_rules::Dpi current_dpi, std::pair<int, int> image_size, QWidget* parent)
    : QDialog(parent),
      current_dpi(current_dpi),
      image_width(image_size.first),
      image_height(image_size.second) {
    setWindowTitle("Change DPI");
    setMinimumSize(450, 300);

    auto* layout = new QVBoxLayout(this);
    auto* info = new QLabel(QString::fromUtf8("Current: %1\u00D7%2 pixels at %3\u00D7%4 DPI")
                                .arg(image_width)
                                .arg(image_height)
                                .arg(rounded(current_dpi.x), rounded(current_dpi.y)));
    info->setStyleSheet("color: #aaaaaa; padding: 5px;");
    layout->addWidget(info);

    auto* form = new QFormLayout;
    dpi_x_spin = make_dpi_spin(current_dpi.x);
    dpi_y_spin = make_dpi_spin(current_dpi.y);
    form->addRow("DPI X:", dpi_x_spin);
    form->addRow("DPI Y:", dpi_y_spin);
    layout->addLayout(form);

    auto* presets = new QHBoxLayout;
    auto* presets_label = new QLabel("Presets:");
    presets_label->setStyleSheet("color: #aaaaaa;");
    presets->addWidget(presets_label);
    for (const int dpi : PRESETS) {
        auto* button = new QPushButton(QString::number(dpi));
        keep_return_for_ok(button);
        // dpi is captured by value because the loop variable is gone by the time a button is
        // clicked.
        connect(button, &QPushButton::clicked, this, [this, dpi] { set_preset(dpi); });
        presets->addWidget(button);
    }
    layout->addLayout(presets);

    layout->addSpacing(10);

    resample_check = new QPushButton(RESAMPLE_OFF_TEXT);
    resample_check->setCheckable(true);
    resample_check->setChecked(false);
    keep_return_for_ok(resample_check);
    // Read out without the box symbol; its checked state tells whether it is on.
    resample_check->setAccessibleName("Resample Image (change pixel dimensions)");
    // clicked comes only from user action or click(), so a setChecked() from code would leave the
    // text and preview stale.
    connect(resample_check, &QPushButton::clicked, this, &DPIDialog::toggle_resample);
    // Its own border would hide the dialog's focus rule, so the rule comes again.
    resample_check->setStyleSheet(
        "QPushButton { text-align: left; padding: 8px; background-color: #3c3c3c; "
        "border: 1px solid #555555; }"
        "QPushButton:checked { background-color: #4a4a4a; }" +
        dialog_sheets::FOCUS);
    layout->addWidget(resample_check);

    preview_label = new QLabel;
    preview_label->setWordWrap(true);
    preview_label->setTextFormat(Qt::RichText);
    preview_label->setStyleSheet(
        "color: #ffdd00; padding: 10px; background-color: #3c3c3c; border-radius: 3px;");
    layout->addWidget(preview_label);

    // Fills the label for the first time; both spin boxes, the toggle and the label must exist by
    // now.
    update_preview();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    apply_dark_theme();
}

// The start value is set before valueChanged is connected, so building the
// dialog runs no preview before the preview label exists.
QSpinBox* DPIDialog::make_dpi_spin(double stored) {
    auto* spin = new QSpinBox;
    // The range goes before the value: a new QSpinBox stops at 99, so a start value of 300 set
    // first would be cut to 99.
    spin->setRange(dpi_rules::MIN_DPI, dpi_rules::MAX_DPI);
    spin->setValue(dpi_rules::start_value(stored));
    connect(spin, &QSpinBox::valueChanged, this, &DPIDialog::update_preview);
    return spin;
}

// Whole numbers even if neither box was touched; the pair as stored stays in current_dpi.
std::pair<int, int> DPIDialog::get_dpi() const { return {dpi_x_spin->value(), dpi_y_spin->value()}; }

bool DPIDialog::should_resample() const { return resample_check->isChecked(); }

std::pair<std::int64_t, std::int64_t> DPIDialog::get_new_dimensions() const {
    if (!should_resample()) return {image_width, image_height};
    return {dpi_rules::resampled_side(image_width, current_dpi.x, dpi_x_spin->value()),
            dpi_rules::resampled_side(image_height, current_dpi.y, dpi_y_spin->value())};
}

// Qt flips the checked state before it emits clicked, so should_resample() already gives the new
// choice.
void DPIDialog::toggle_resample() {
    resample_check->setText(should_resample() ? RESAMPLE_ON_TEXT : RESAMPLE_OFF_TEXT);
    update_preview();
}

void DPIDialog::update_preview() {
    const int new_x = dpi_x_spin->value();
    const int new_y = dpi_y_spin->value();
    if (should_resample()) {
        const auto [new_width, new_height] = get_new_dimensions();
        // The print size comes from the old DPI, not the spin boxes, since resampling keeps it:
        // 3000 pixels at an effective 300 DPI show as 10.00 inches whatever is entered.
        const double physical_width = image_width / dpi_rules::effective_dpi(current_dpi.x);
        const double physical_height = image_height / dpi_rules::effective_dpi(current_dpi.y);
        preview_label->setText(
            QString::fromUtf8("<b>With Resampling:</b><br>New dimensions: %1\u00D7%2 pixels<br>"
                              "Physical print size: %3\u00D7%4 inches (unchanged)<br>DPI: %5\u00D7%6<br>"
                              "<i>Note: Pixel count will change, similar to Photoshop's 'Resample'</i>")
                .arg(new_width)
                .arg(new_height)
                .arg(two_decimals(physical_width), two_decimals(physical_height))
                .arg(new_x)
                .arg(new_y));
    } else {
        // Here the pixels stay and the print size follows the new DPI: 3000 pixels give 10.00
        // inches at 300 and 20.00 at 150. The casts to double keep the fraction that integer
        // division would drop.
        preview_label->setText(
            QString::fromUtf8("<b>Without Resampling:</b><br>Dimensions: %1\u00D7%2 pixels (unchanged)<br>"
                              "Physical print size: %3\u00D7%4 inches<br>DPI: %5\u00D7%6<br>"
                              "<i>Note: Only metadata changes, pixels stay the same</i>")
                .arg(image_width)
                .arg(image_height)
                .arg(two_decimals(double(image_width) / new_x), two_decimals(double(image_height) / new_y))
                .arg(new_x)
                .arg(new_y));
    }
}

// Each box that changes emits valueChanged, so the preview may run once with the new X and old Y
// before the second call completes the pair.
void DPIDialog::set_preset(int dpi) {
    dpi_x_spin->setValue(dpi);
    dpi_y_spin->setValue(dpi);
}

void DPIDialog::apply_dark_theme() { setStyleSheet(DPI_DIALOG_STYLE_SHEET); }
