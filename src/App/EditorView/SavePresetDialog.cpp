/*
 * Builds the preset-naming dialog as one vertical column: bold title, wrapping detail text, name
 * field, then the Save and Cancel buttons. The buttons' roles drive QDialog accept and reject, and
 * the caller reads nameField afterwards; no check of the name happens here.
 */
#include "App/EditorView/SavePresetDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Localization/L10n.h"

namespace vesk {

namespace {
QString presetTr(const char* key, const char* comment) { return QString::fromStdString(L10n::tr(key, comment)); }
} // namespace

SavePresetDialog::SavePresetDialog(QWidget* parent) : QDialog(parent) {
    // Application modal: while open it blocks input to every other window, not only its parent.
    setWindowModality(Qt::ApplicationModal);
    const QString title = presetTr("Save Preset", "Save-preset dialog title");
    setWindowTitle(title);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(8);

    auto* heading = new QLabel(title, this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    column->addWidget(heading);
    auto* detail = new QLabel(
        presetTr("Name this develop preset (saved to your presets library).", "Save-preset dialog detail"), this);
    detail->setWordWrap(true);
    column->addWidget(detail);

    field_ = new QLineEdit(this);
    field_->setPlaceholderText(presetTr("e.g. Cheetah Pop", "Preset name placeholder"));
    field_->setFixedSize(220, 24);
    column->addWidget(field_);

    auto* buttons = new QDialogButtonBox(this);
    save_ = buttons->addButton(presetTr("Save", "Save-preset dialog button"), QDialogButtonBox::AcceptRole);
    cancel_ = buttons->addButton(presetTr("Cancel", "Save-preset dialog button"), QDialogButtonBox::RejectRole);
    // As the default button, Save is triggered by Return in the name field.
    save_->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addSpacing(4);
    column->addWidget(buttons);
    // Focus starts in the name field, so typing goes there once the dialog is shown.
    field_->setFocus();
}

} // namespace vesk
