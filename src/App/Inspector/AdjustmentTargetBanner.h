#pragma once
// The strip at the top of the inspector that says where the sliders below write: to the
// whole image, or only to the selected mask, with a button back to the whole image in
// the mask case. Assistive technologies hear it as one element.

#include <optional>
#include <string>

#include <QWidget>

class QLabel;

namespace vesk {

class InspectorButton;
class InspectorModel;

// The banner's one input: the selected mask's label, nothing in global mode.
struct TargetBannerSnapshot {
    std::optional<std::string> maskLabel;
    friend bool operator==(const TargetBannerSnapshot&, const TargetBannerSnapshot&) = default;
};

// One line of text cut with an ellipsis at its end when it does not fit.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    void setColour(const QColor& colour);
    QColor colour() const { return colour_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // What is drawn at the current width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor colour_;
};

class AdjustmentTargetBanner : public QWidget {
    Q_OBJECT
public:
    explicit AdjustmentTargetBanner(InspectorModel& editor, QWidget* parent = nullptr);

    void apply(const TargetBannerSnapshot& snapshot);
    bool isMaskMode() const { return last_.maskLabel.has_value(); }

    ElidedLabel* kicker() const { return kicker_; }
    ElidedLabel* title() const { return title_; }
    QLabel* footnote() const { return footnote_; }
    InspectorButton* returnButton() const { return return_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    InspectorModel& editor_;
    QLabel* icon_ = nullptr;
    ElidedLabel* kicker_ = nullptr;
    ElidedLabel* title_ = nullptr;
    QLabel* footnote_ = nullptr;
    InspectorButton* return_ = nullptr;
    bool applied_ = false;
    TargetBannerSnapshot last_;
};

} // namespace vesk
