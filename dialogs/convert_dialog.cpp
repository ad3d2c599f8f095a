/*
 * Builds a form with a format list and a quality box, and shows the quality box only while the
 * selected format takes a quality. The selection drives the visibility through a signal, and the
 * caller reads both values back through the getters once the dialog is accepted.
 */
#include "dialogs/convert_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QSpinBox>

#include "dialogs/style_sheets.h"
#include "document/format_rules.h"

ConvertDialog::ConvertDialog(const QString& current_format, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Convert Image Format");
    setMinimumSize(350, 200);

    auto* layout = new QFormLayout(this);

    format_combo = new QComboBox;
    for (const orvelle::SupportedFormat& format : orvelle::SUPPORTED_FORMATS)
        format_combo->addItem(QString::fromUtf8(format.name.data(), qsizetype(format.name.size())));
    // An unknown name leaves the first row, JPEG, selected.
    const int current = format_combo->findText(current_format.toUpper());
    if (current >= 0) format_combo->setCurrentIndex(current);
    layout->addRow("Convert to:", format_combo);

    quality_group = new QGroupBox("Quality Settings");
    auto* quality_layout = new QFormLayout(quality_group);
    quality_spin = new QSpinBox;
    quality_spin->setRange(1, 100);
    quality_spin->setValue(orvelle::DEFAULT_CONVERT_QUALITY);
    quality_layout->addRow("Quality (1-100):", quality_spin);
    layout->addRow(quality_group);

    // Connected after the list is filled and preselected, because the slot uses quality_group,
    // which does not exist until then.
    connect(format_combo, &QComboBox::currentTextChanged, this, &ConvertDialog::update_quality_visibility);
    // The earlier selection reached no slot, so the first state is set by hand.
    update_quality_visibility(format_combo->currentText());

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addRow(buttons);

    apply_dark_theme();
}

QString ConvertDialog::get_format() const { return format_combo->currentText(); }

// Returns the spin box value even while the group is hidden, so it means something only for a
// format that takes a quality.
int ConvertDialog::get_quality() const { return quality_spin->value(); }

void ConvertDialog::update_quality_visibility(const QString& format_name) {
    quality_group->setVisible(orvelle::takes_convert_quality(format_name.toStdString()));
}

void ConvertDialog::apply_dark_theme() { setStyleSheet(CONVERT_DIALOG_STYLE_SHEET); }
