#pragma once
// The card at the foot of the inspector that opens and closes the floating mask
// studio: how many mask layers the photo has, or which mask the sliders edit, and a
// chevron for the studio's state. A press anywhere on it flips the editor's
// mask-strip flag as it is at that moment.

#include <cstdint>
#include <optional>
#include <string>

#include <QAbstractButton>

class QLabel;

namespace vesk {

class ElidedLabel;
class InspectorModel;

struct MasksLauncherSnapshot {
    std::int64_t localCount = 0;
    bool isCollapsed = true;
    std::optional<std::string> selectedLabel;
    friend bool operator==(const MasksLauncherSnapshot&, const MasksLauncherSnapshot&) = default;
};

// "Sliders edit %@" with a selected mask, else "%lld layers" with masks, else the
// invitation to open the studio.
std::string launcherDetail(const MasksLauncherSnapshot& snapshot);

class MasksLauncher : public QAbstractButton {
    Q_OBJECT
public:
    explicit MasksLauncher(InspectorModel& editor, QWidget* parent = nullptr);

    void apply(const MasksLauncherSnapshot& snapshot);

    ElidedLabel* detailLabel() const { return detail_; }
    QLabel* chevron() const { return chevron_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    InspectorModel& editor_;
    ElidedLabel* detail_ = nullptr;
    QLabel* chevron_ = nullptr;
    bool applied_ = false;
    MasksLauncherSnapshot last_;
};

} // namespace vesk
