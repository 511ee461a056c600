#pragma once
// The creative look from a ".cube" table: without a LUT a Load button, with one its
// file name (shortened in the middle), Remove, and the amount with its slider. The file
// is chosen in a file dialog and read and checked off the main thread by the editor;
// a file that is not a valid table leaves the recipe alone and shows a status that
// stays until replaced. The LUT is a whole-image setting, never a mask's.

#include <filesystem>
#include <functional>
#include <optional>

#include <QWidget>

#include "Engine/Recipe/LUTRef.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace vesk {

class DevelopSlider;
class DevelopModel;

struct LUTSnapshot {
    std::optional<LUTRef> lut;
    friend bool operator==(const LUTSnapshot& a, const LUTSnapshot& b) {
        if (a.lut.has_value() != b.lut.has_value()) return false;
        return !a.lut || (a.lut->path == b.lut->path && a.lut->amount == b.lut->amount);
    }
};

// Asks the user for one ".cube" file; nothing on cancel.
using LUTFileChooser =
    std::function<std::optional<std::filesystem::path>(QWidget* parent, const std::filesystem::path& startFolder)>;
// A modal file dialog: existing files only, one at a time, "*.cube" offered, confirmed
// with "Load LUT".
std::optional<std::filesystem::path> chooseLUTFileWithDialog(QWidget* parent, const std::filesystem::path& startFolder);

// A one-line label that shortens its text in the middle when it does not fit.
class MiddleElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit MiddleElidedLabel(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    // What is drawn at the current width.
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

class LUTSection : public QWidget {
    Q_OBJECT
public:
    LUTSection(DevelopModel& develop, LUTFileChooser chooser = chooseLUTFileWithDialog,
                        QWidget* parent = nullptr);

    // Returns at once when the snapshot is unchanged.
    void apply(const LUTSnapshot& snapshot);

    // Asks for a file and, when one is chosen, has the editor load it.
    void loadLUT();
    void setFileChooser(LUTFileChooser chooser) { chooser_ = std::move(chooser); }

    QPushButton* loadButton() const { return load_; }
    QToolButton* removeButton() const { return remove_; }
    MiddleElidedLabel* nameLabel() const { return name_; }
    QLabel* amountText() const { return amountText_; }
    DevelopSlider* amountSlider() const { return slider_; }
    QWidget* lutRows() const { return rows_; }

private:
    DevelopModel& develop_;
    LUTFileChooser chooser_;
    QPushButton* load_ = nullptr;
    QWidget* rows_ = nullptr;
    MiddleElidedLabel* name_ = nullptr;
    QToolButton* remove_ = nullptr;
    QLabel* amountText_ = nullptr;
    DevelopSlider* slider_ = nullptr;
    bool applied_ = false;
    LUTSnapshot last_;
};

} // namespace vesk
