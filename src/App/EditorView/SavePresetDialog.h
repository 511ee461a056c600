#pragma once
// The prompt that names a new preset: its title, a line of detail, the name field and
// the Save and Cancel buttons, each in a row of its own.

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace vesk {

class SavePresetDialog : public QDialog {
    Q_OBJECT
public:
    explicit SavePresetDialog(QWidget* parent = nullptr);

    QLineEdit* nameField() const { return field_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    QLineEdit* field_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace vesk
