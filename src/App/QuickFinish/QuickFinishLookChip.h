#pragma once
// The Quick Finish surface's whole-look chips: one full-width painted button per look
// or preset (accent fill and a checkmark when selected; with a small "adjusted" badge
// and a fixed tooltip when the selected look was since changed by hand), and the titled
// column that holds them. A chip never disables itself: its caller does, and a disabled
// chip is drawn dimmed and ignores clicks. Main thread only.

#include <functional>

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace vesk {

// How a chip is drawn, from its two flags and the contrast preference.
struct LookChipAppearance {
    bool semibold = false;
    bool showsBadge = false;     // only selected and adjusted
    bool showsCheckmark = false; // only selected
    QColor text;
    QColor fill;
    QColor border;
    double borderWidth = 1;
    QString tooltip;

    static LookChipAppearance of(bool isSelected, bool isAdjusted, bool increasedContrast, const QString& help);
    friend bool operator==(const LookChipAppearance&, const LookChipAppearance&) = default;
};

// "You adjusted this look manually — your changes are kept"
QString adjustedLookTooltip();

class QuickFinishLookChip : public QAbstractButton {
    Q_OBJECT
public:
    QuickFinishLookChip(const QString& title, bool isSelected, bool isAdjusted = false, const QString& help = {},
                        std::function<void()> action = {}, QWidget* parent = nullptr);

    // Each redraws only when the value changes.
    void setTitle(const QString& title);
    void setSelected(bool selected);
    void setAdjusted(bool adjusted);
    void setHelp(const QString& help);
    void setAction(std::function<void()> action) { action_ = std::move(action); }

    QString title() const { return title_; }
    bool isSelected() const { return selected_; }
    bool isAdjusted() const { return adjusted_; }
    QString help() const { return help_; }
    LookChipAppearance appearance() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void restyle();
    QFont titleFont() const;
    QFont badgeFont() const;

    QString title_;
    bool selected_ = false;
    bool adjusted_ = false;
    QString help_;
    std::function<void()> action_;
};

// A titled column of chips: the title in the supporting tone, then the chips 8 points
// apart.
class QuickFinishLookGroup : public QWidget {
    Q_OBJECT
public:
    explicit QuickFinishLookGroup(const QString& title, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    QVBoxLayout* content() const { return content_; }

private:
    QLabel* title_ = nullptr;
    QVBoxLayout* content_ = nullptr;
};

} // namespace vesk
