#pragma once
// The block the mask studio shows under the selected mask: the rotation of a selected
// radial mask term, and spot removal (the heal/clone mode for new spots, the spot tool
// switch and the list of the photo's spots with a remove button each).
//
// Spots are named by their 1-based place in the whole list whatever their modes
// ("Heal 1", "Clone 2", "Heal 3"), so removing one renumbers those after it.
//
// Built once; apply() returns at once when the snapshot (locals, selected radial spec,
// spots), the spot tool, the spot mode and the photo selection are unchanged. The
// rotation slider writes every change as one recipe edit and never marks a slider
// drag. Main thread only; the commands object must outlive the section.

#include <optional>
#include <vector>

#include <QWidget>

#include "Engine/Recipe/LocalAdjustment.h"
#include "Engine/Recipe/MaskShapes.h"
#include "Engine/Recipe/SpotEdit.h"

class QButtonGroup;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vesk {

class DevelopSlider;
class InspectorButton;
class ToolCommandsModel;

// A radial mask's rotation as shown and stored (the overlay geometry's fold): within [-180, 180) (so 180 is -180),
// 0 for a value that is not finite, never -0.
double wrappedRotationDegrees(double degrees);

struct MasksSectionSnapshot {
    std::vector<LocalAdjustment> locals;
    std::optional<RadialMask> selectedRadialMask;
    std::vector<SpotEdit> spots;
    friend bool operator==(const MasksSectionSnapshot&, const MasksSectionSnapshot&) = default;

    // The snapshot the mask studio builds from the editor's current state.
    static MasksSectionSnapshot current(const ToolCommandsModel& commands);
};

class MasksSection : public QWidget {
    Q_OBJECT
public:
    explicit MasksSection(ToolCommandsModel& commands, QWidget* parent = nullptr);

    void apply(const MasksSectionSnapshot& snapshot);

    // The rotation of the selected radial term, wrapped; nothing else of it changes.
    void setRadialRotation(double degrees);

    QWidget* geometryGroup() const { return geometry_; }
    QLabel* rotationValue() const { return rotationValue_; }
    DevelopSlider* rotationSlider() const { return rotation_; }
    QToolButton* rotationReset() const { return rotationReset_; }
    QPushButton* healMode() const { return heal_; }
    QPushButton* cloneMode() const { return clone_; }
    InspectorButton* spotButton() const { return spotButton_; }
    QWidget* spotList() const { return list_; }
    // The rows of the spot list, in recipe order.
    const std::vector<QWidget*>& spotRows() const { return rows_; }

private:
    void rebuildList(const std::vector<SpotEdit>& spots);

    ToolCommandsModel& commands_;
    QWidget* geometry_ = nullptr;
    QLabel* rotationValue_ = nullptr;
    DevelopSlider* rotation_ = nullptr;
    QToolButton* rotationReset_ = nullptr;
    QPushButton* heal_ = nullptr;
    QPushButton* clone_ = nullptr;
    InspectorButton* spotButton_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    std::vector<QWidget*> rows_;

    bool applied_ = false;
    MasksSectionSnapshot last_;
    bool lastPlacing_ = false;
    SpotMode lastMode_ = SpotMode::heal;
    bool lastHasPhoto_ = false;
};

} // namespace vesk
