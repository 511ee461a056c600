/*
 * Builds and keeps current the mask studio block for a selected radial term's rotation and for
 * spot removal. The constructor lays out every widget once, with the geometry group and spot list
 * hidden. It then wires the commands model. Recipe and selected-mask changes build a fresh
 * snapshot and call apply(). Tool, mode, selection and loaded-recipe changes re-apply the last
 * snapshot, so the live flags are read again. apply() compares the snapshot and three live values
 * with the last ones and returns early when nothing changed; it rebuilds the spot rows only when
 * the spots differ. User actions write through the commands model, and the resulting change
 * signals bring the section back through apply().
 */
#include "App/MaskStudio/MasksSection.h"

#include <cmath>

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "App/Controls/DevelopSlider.h"
#include "App/Design/Chrome.h"
#include "App/Design/Symbols.h"
#include "App/Design/Theme.h"
#include "App/Inspector/CropSection.h"
#include "App/Inspector/EditorControlAccessibility.h"
#include "App/Inspector/InspectorButtons.h"
#include "Editor/Models/ToolCommandsModel.h"
#include "App/Inspector/SectionBuilders.h"
#include "Engine/Recipe/MaskOverlayGeometry.h"
#include "Platform/Foundation/PerfLog.h"
#include "Localization/L10n.h"

namespace vesk {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A one-point line in the chrome's hairline tone, with 2 points of room above and below.
class HairlineDivider final : public QWidget {
public:
    // Five pixels tall: two pixels of room, the line at y = 2 drawn by paintEvent, then two more.
    explicit HairlineDivider(QWidget* parent) : QWidget(parent) {
        setFixedHeight(5);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, 2, width(), 1), chromeToneColor(ChromeTone::hairline, false));
    }
};

// Pads the icon by 8 pixels across and 6 down, so side 12 gives a 20 by 18 button. The double side
// is truncated to int.
QToolButton* iconButton(QWidget* parent, const char* symbol, double side) {
    auto* b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setIcon(symbolIcon(symbol, chromeToneColor(ChromeTone::icon, false)));
    b->setIconSize(QSize(int(side), int(side)));
    b->setFixedSize(int(side) + 8, int(side) + 6);
    return b;
}

// One half of the heal/clone switch: checkable, accent-filled while checked.
QPushButton* segment(QWidget* parent, const QString& title) {
    auto* b = new QPushButton(title, parent);
    b->setCheckable(true);
    b->setCursor(Qt::PointingHandCursor);
    // Takes its font from the parent, so parent must not be null.
    b->setFont(inspectorFont(parent->font(), 11, QFont::Medium));
    b->setFixedHeight(22);
    b->setStyleSheet(QStringLiteral("QPushButton { color: rgba(255,255,255,200); background: rgba(255,255,255,18);"
                                    " border: 1px solid rgba(255,255,255,30); padding: 0 9px; }"
                                    "QPushButton:checked { background: rgba(255,255,255,60); color: white; }"));
    return b;
}

} // namespace

double wrappedRotationDegrees(double degrees) { return RadialMaskOverlayGeometry::wrappedDegrees(degrees); }

// Copies the recipe's locals and spots. It also copies the radial shape, but only when the
// selected spec holds a RadialMask. With any other shape or no selection, selectedRadialMask stays
// empty, and apply() then hides the geometry group.
MasksSectionSnapshot MasksSectionSnapshot::current(const ToolCommandsModel& commands) {
    const EditRecipe& r = commands.recipe();
    MasksSectionSnapshot s;
    s.locals = r.locals;
    const auto spec = commands.selectedMask();
    if (spec)
        if (const auto* radial = std::get_if<RadialMask>(&spec->value)) s.selectedRadialMask = *radial;
    s.spots.assign(r.spots.begin(), r.spots.end());
    return s;
}

MasksSection::MasksSection(ToolCommandsModel& commands, QWidget* parent) : QWidget(parent), commands_(commands) {
    setObjectName(QStringLiteral("masksSection"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    const QColor supporting = chromeToneColor(ChromeTone::supportingText, false);

    // A. The geometry of a selected radial term.
    geometry_ = new QWidget(this);
    geometry_->setObjectName(QStringLiteral("maskGeometry"));
    auto* geometryStack = new QVBoxLayout(geometry_);
    geometryStack->setContentsMargins(0, 0, 0, 0);
    geometryStack->setSpacing(8);
    geometryStack->addWidget(new HairlineDivider(geometry_));
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    auto* heading = sectionLabel(geometry_, 10, QFont::DemiBold, supporting);
    heading->setText(qs(L10n::tr("MASK GEOMETRY", "Radial mask geometry heading")));
    header->addWidget(heading);
    header->addStretch(1);
    rotationReset_ = iconButton(geometry_, "arrow.counterclockwise", 12);
    rotationReset_->setObjectName(QStringLiteral("rotationReset"));
    rotationReset_->setToolTip(qs(L10n::tr("Reset Rotation", "Reset radial mask rotation tooltip")));
    rotationReset_->setAccessibleName(qs(L10n::tr("Reset Rotation", "Reset radial mask rotation accessibility label")));
    // Reset writes 0 through the same path as the slider, so it is stored as one recipe edit.
    connect(rotationReset_, &QToolButton::clicked, this, [this] { setRadialRotation(0); });
    header->addWidget(rotationReset_);
    column->addLayout(header);

    column->addLayout(captionedReadout(geometry_, qs(L10n::tr("Rotation", "Radial mask rotation control")), supporting,
                                       rotationValue_));
    rotationValue_->setObjectName(QStringLiteral("rotationValue"));

    // Starts at 0 with a range of -180 to 180; apply() sets the real value once a radial term is
    // selected.
    rotation_ = new DevelopSlider(
        0, -180, 180, qs(L10n::tr("Radial Mask Rotation", "Radial mask rotation accessibility label")), geometry_);
    rotation_->setObjectName(QStringLiteral("radialRotation"));
    rotation_->setAccessibleDescription(qs(L10n::tr("Double-click to reset", "Radial mask rotation reset hint")));
    // Each written value goes to setRadialRotation, which wraps and stores it. The recipeChanged
    // that follows returns the stored value to the slider through apply().
    connect(rotation_, &DevelopSlider::valueWritten, this, [this](double v) { setRadialRotation(v); });
    resetOnDoubleClick(rotation_, [this] { setRadialRotation(0); });
    column->addWidget(rotation_);

    auto* caption = sectionLabel(geometry_, 10, QFont::Normal, supporting);
    caption->setWordWrap(true);
    caption->setText(
        qs(L10n::tr("Drag the outer handle to rotate this mask.", "Radial mask rotation canvas instruction")));
    column->addWidget(caption);
    geometryStack->addLayout(column);
    // Stays hidden until apply() sees a selected radial term.
    geometry_->hide();
    stack->addWidget(geometry_);

    // B, C. Divider and heading.
    stack->addWidget(new HairlineDivider(this));
    auto* spotHeading = sectionLabel(this, 10, QFont::DemiBold, supporting);
    spotHeading->setText(qs(L10n::tr("SPOT REMOVAL", "Spot removal heading")));
    stack->addWidget(spotHeading);

    // D. Mode for new spots and the spot tool.
    auto* toolRow = new QHBoxLayout;
    toolRow->setContentsMargins(0, 0, 0, 0);
    toolRow->setSpacing(6);
    auto* modes = new QHBoxLayout;
    modes->setContentsMargins(0, 0, 0, 0);
    modes->setSpacing(0);
    heal_ = segment(this, qs(L10n::tr("Heal", "Spot removal mode")));
    heal_->setObjectName(QStringLiteral("healMode"));
    clone_ = segment(this, qs(L10n::tr("Clone", "Spot removal mode")));
    clone_->setObjectName(QStringLiteral("cloneMode"));
    // The exclusive group keeps at most one segment checked. Clicks only ask the model for a mode,
    // and apply() sets the checked states from the mode the model reports.
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    group->addButton(heal_);
    group->addButton(clone_);
    connect(heal_, &QPushButton::clicked, this, [this] { commands_.setSpotMode(SpotMode::heal); });
    connect(clone_, &QPushButton::clicked, this, [this] { commands_.setSpotMode(SpotMode::clone); });
    modes->addWidget(heal_);
    modes->addWidget(clone_);
    toolRow->addLayout(modes);
    spotButton_ = new InspectorButton("bandage", qs(L10n::tr("Remove Spots", "Spot removal button")), this,
                                      InspectorButton::Size::small);
    spotButton_->setObjectName(QStringLiteral("spotTool"));
    connect(spotButton_, &QPushButton::clicked, this, [this] { commands_.toggleSpotRemoval(); });
    toolRow->addWidget(spotButton_);
    toolRow->addStretch(1);
    stack->addLayout(toolRow);

    // E. What the tool does.
    auto* description = sectionLabel(this, 10, QFont::Normal, supporting);
    description->setWordWrap(true);
    description->setText(qs(L10n::tr("Clone copies a clean area over a spot; Heal also colour-matches it. Best for "
                                     "sensor dust and small distractions.",
                                     "Spot removal description")));
    stack->addWidget(description);

    // F. The spots, present only when there are any.
    list_ = new QWidget(this);
    list_->setObjectName(QStringLiteral("spotList"));
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 2, 0, 0);
    listLayout_->setSpacing(2);
    list_->hide();
    stack->addWidget(list_);

    // Read live: the spot tool, the mode and the selected photo.
    const auto again = [this] {
        if (applied_) apply(last_);
    };
    connect(&commands_, &ToolCommandsModel::toolModesChanged, this, again);
    connect(&commands_, &ToolCommandsModel::spotModeChanged, this, again);
    connect(&commands_, &ToolCommandsModel::selectionChanged, this, again);
    connect(&commands_, &ToolCommandsModel::loadedRecipeURLChanged, this, again);
    // The section keeps itself current, wherever it is placed.
    const auto current = [this] { apply(MasksSectionSnapshot::current(commands_)); };
    connect(&commands_, &ToolCommandsModel::recipeChanged, this, current);
    connect(&commands_, &ToolCommandsModel::selectedMaskChanged, this, current);
    // The first call always builds the spot rows, because spotsChanged is true while applied_ is
    // false.
    apply(MasksSectionSnapshot::current(commands_));
}

void MasksSection::setRadialRotation(double degrees) {
    // Wraps before storing, so for example 190 is stored as -170, within the header's [-180, 180)
    // fold.
    const double v = wrappedRotationDegrees(degrees);
    // Only a RadialMask's rotationDegrees is written; if the selected spec holds another shape,
    // the edit leaves it unchanged.
    commands_.updateSelectedMaskGeometry([v](MaskSpec& spec) {
        if (auto* radial = std::get_if<RadialMask>(&spec.value)) radial->rotationDegrees = v;
    });
}

void MasksSection::rebuildList(const std::vector<SpotEdit>& spots) {
    // A row's remove button rebuilds the list from inside its own click: the old rows
    // leave the list now and are deleted once control is back in the event loop.
    for (QWidget* row : rows_) {
        // Hiding first keeps the old row from painting while it waits for deletion.
        row->hide();
        listLayout_->removeWidget(row);
        row->deleteLater();
    }
    rows_.clear();
    const QColor nameColour = Theme::white(0.7);
    for (std::size_t i = 0; i < spots.size(); ++i) {
        const SpotEdit& spot = spots[i];
        auto* row = new QWidget(list_);
        // Each row is named by its spot's id.
        row->setObjectName(QString::fromStdString(spot.id));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(6, 3, 6, 3);
        layout->setSpacing(6);
        const bool heal = spot.mode == SpotMode::heal;
        auto* icon = new QLabel(row);
        icon->setObjectName(QStringLiteral("spotIcon"));
        icon->setProperty("symbol", QString::fromLatin1(heal ? "bandage" : "doc.on.doc"));
        icon->setPixmap(symbolIcon(heal ? "bandage" : "doc.on.doc", chromeToneColor(ChromeTone::icon, false))
                            .pixmap(QSize(11, 11)));
        layout->addWidget(icon);
        // The number is the spot's 1-based place in the whole list, whatever the modes: the third
        // spot is "Heal 3" or "Clone 3" even if the first two differ.
        const long long n = static_cast<long long>(i) + 1;
        auto* name = sectionLabel(row, 11, QFont::Normal, nameColour);
        name->setObjectName(QStringLiteral("spotName"));
        name->setText(qs(heal ? L10n::trf("Heal %lld", {n}, "Numbered heal edit")
                              : L10n::trf("Clone %lld", {n}, "Numbered clone edit")));
        layout->addWidget(name);
        layout->addStretch(1);
        auto* remove = iconButton(row, "xmark.circle.fill", 12);
        remove->setObjectName(QStringLiteral("spotRemove"));
        const std::string id = spot.id;
        // Captures the id by value, not the row or index. removeSpot triggers recipeChanged and
        // rebuilds the list from inside this very click, which is why old rows are only
        // deleteLater'd.
        connect(remove, &QToolButton::clicked, this, [this, id] { commands_.removeSpot(id); });
        layout->addWidget(remove);
        listLayout_->addWidget(row);
        rows_.push_back(row);
    }
    // Changes visibility only when it differs, so the list is shown exactly while there are spots.
    if (list_->isHidden() != spots.empty()) list_->setVisible(!spots.empty());
}

void MasksSection::apply(const MasksSectionSnapshot& snapshot) {
    // These three come from the model, not the snapshot, so they are cached and compared
    // separately.
    const bool placing = commands_.placingSpot();
    const SpotMode mode = commands_.spotMode();
    const bool hasPhoto = commands_.hasPhoto();
    if (applied_ && snapshot == last_ && placing == lastPlacing_ && mode == lastMode_ && hasPhoto == lastHasPhoto_)
        return;
    // Computed before last_ is overwritten; the first call always counts as changed.
    const bool spotsChanged = !applied_ || snapshot.spots != last_.spots;
    applied_ = true;
    last_ = snapshot;
    lastPlacing_ = placing;
    lastMode_ = mode;
    lastHasPhoto_ = hasPhoto;
    // Counted only when the comparison found a change.
    PerfLog::count("MasksSection.body");

    const bool radial = snapshot.selectedRadialMask.has_value();
    if (geometry_->isHidden() == radial) geometry_->setVisible(radial);
    if (radial) {
        // Wraps the stored rotation again for display, so the slider and readout show the same
        // value setRadialRotation would store.
        const double shown = wrappedRotationDegrees(snapshot.selectedRadialMask->rotationDegrees);
        rotation_->setValue(shown);
        rotationValue_->setText(qs(formatDegrees(shown)));
    }

    heal_->setChecked(mode == SpotMode::heal);
    clone_->setChecked(mode == SpotMode::clone);
    spotButton_->setTitle(qs(placing ? L10n::tr("Click the spot\u2026", "Spot removal placement prompt")
                                     : L10n::tr("Remove Spots", "Spot removal button")));
    spotButton_->setTinted(placing);
    // Without a photo the spot tool cannot be used, so its button is disabled.
    spotButton_->setEnabled(hasPhoto);
    // The accessible action toggles spot placement just as a click does.
    setDetailEditorAccessibility(spotButton_, DetailEditorAccessibility::spotPlacement(placing),
                                 [this] { commands_.toggleSpotRemoval(); });
    if (spotsChanged) rebuildList(snapshot.spots);
}

} // namespace vesk
