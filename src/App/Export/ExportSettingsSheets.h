#pragma once
// The three forms that edit the stored export settings, each the whole content of one
// options window: encoder quality with an optional file-size limit, the output long
// edge with screen sharpening, and the text watermark.
//
// A sheet edits a private copy and writes its group through the export preferences
// only on Done; Cancel, and closing the window, write nothing. After Done or Cancel it
// calls the action its window gave it and knows nothing of windows. The quality and
// size sheets read the store each time they are shown; the watermark sheet reads it
// once, when it is built.
//
// Setting a control from stored values never writes back into the copy: only the
// user's own changes do, so a stored quality below the slider's floor or an opacity
// above 1 is stored again unchanged when Done is pressed untouched.

#include <functional>
#include <memory>

#include <QWidget>

#include "Engine/Export/ExportPreferences.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace vesk {

// A continuous slider over 0...1 in thousandths whose accessible value is a text of
// its owner's choosing (a percent) rather than the raw step.
class ExportSettingsSlider;

// Layout and buttons shared by the three sheets.
class ExportSettingsSheet : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 400;
    QPushButton* doneButton() const { return done_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    ExportSettingsSheet(std::shared_ptr<Preferences> preferences, std::function<void()> onDismiss, QWidget* parent);
    // Adds the title row; rows follow with addRow(), then finish() adds the buttons.
    void addTitle(const QString& title);
    QLabel* addNote(const QString& text);
    void addRow(QWidget* row);
    void finish();
    virtual void persist() = 0;
    Preferences& preferences() const { return *preferences_; }

private:
    void pressDone();
    void pressCancel();

    std::shared_ptr<Preferences> preferences_;
    std::function<void()> onDismiss_;
    QPushButton* done_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

class ExportCompressionSettingsSheet final : public ExportSettingsSheet {
    Q_OBJECT
public:
    explicit ExportCompressionSettingsSheet(std::shared_ptr<Preferences> preferences,
                                            std::function<void()> onDismiss = {}, QWidget* parent = nullptr);

    // Fills the form from the store (also done each time the sheet is shown).
    void loadStored();
    // The settings the form describes now.
    ExportCompressionSpec currentSpec() const;

    QSlider* qualitySlider() const;
    QLabel* percentLabel() const { return percent_; }
    QCheckBox* limitToggle() const { return limit_; }
    QLineEdit* kilobytesField() const { return kilobytes_; }
    QWidget* limitRows() const { return limitRows_; }
    double quality() const { return quality_; }

protected:
    void showEvent(QShowEvent* event) override;
    void persist() override;

private:
    void showQuality();

    double quality_ = ExportCompressionSpec::defaultQuality;
    ExportSettingsSlider* slider_ = nullptr;
    QLabel* percent_ = nullptr;
    QCheckBox* limit_ = nullptr;
    QLineEdit* kilobytes_ = nullptr;
    QWidget* limitRows_ = nullptr;
};

class ExportResizeSettingsSheet final : public ExportSettingsSheet {
    Q_OBJECT
public:
    explicit ExportResizeSettingsSheet(std::shared_ptr<Preferences> preferences, std::function<void()> onDismiss = {},
                                       QWidget* parent = nullptr);

    void loadStored();
    ExportResizeSpec currentSpec() const { return spec_; }
    QComboBox* longEdgePicker() const { return longEdge_; }
    QComboBox* sharpenPicker() const { return sharpen_; }

protected:
    void showEvent(QShowEvent* event) override;
    void persist() override;

private:
    ExportResizeSpec spec_;
    QComboBox* longEdge_ = nullptr;
    QComboBox* sharpen_ = nullptr;
};

class ExportWatermarkSettingsSheet final : public ExportSettingsSheet {
    Q_OBJECT
public:
    // Reads the stored watermark now.
    explicit ExportWatermarkSettingsSheet(std::shared_ptr<Preferences> preferences, std::function<void()> onClose = {},
                                          QWidget* parent = nullptr);

    const WatermarkSpec& spec() const { return spec_; }
    QCheckBox* enableToggle() const { return enabled_; }
    QLineEdit* textField() const { return text_; }
    QCheckBox* copyrightToggle() const { return copyright_; }
    QSlider* opacitySlider() const;
    QComboBox* positionPicker() const { return position_; }

protected:
    void persist() override;

private:
    WatermarkSpec spec_;
    QCheckBox* enabled_ = nullptr;
    QLineEdit* text_ = nullptr;
    QCheckBox* copyright_ = nullptr;
    ExportSettingsSlider* opacity_ = nullptr;
    QComboBox* position_ = nullptr;
};

} // namespace vesk
