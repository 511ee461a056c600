/*
 * Builds and refreshes the Quick Finish panel. The constructor lays out a scrolling column from
 * top to bottom: header, looks block (auto tone, starter-look chips, preset section), three
 * adjustment sliders, crop card, compare row, export button and the Advanced link. refresh() reads
 * the inspector, Quick Finish and export models into a QuickFinishPanelSnapshot and returns early
 * when it equals the last one. Otherwise it pushes each value into its widget. Preset lists are
 * kept outside the snapshot and reread only after presetsChanged marks them stale. The destructor
 * cuts the Quick Finish signals and deletes the content before the rest of the panel goes away.
 */
#include "App/QuickFinish/QuickFinishPanel.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "App/Controls/Card.h"
#include "App/Controls/PrimaryButton.h"
#include "App/Design/AccessibilitySettings.h"
#include "App/Export/PhotoExportFormatCommands.h"
#include "App/Design/Chrome.h"
#include "App/Design/Symbols.h"
#include "App/Design/Theme.h"
#include "App/Inspector/AdjustmentTargetBanner.h"
#include "App/Inspector/AutoToneButton.h"
#include "App/Inspector/CropSection.h"
#include "App/Inspector/InspectorButtons.h"
#include "Editor/Models/EditorModels.h"
#include "Editor/Models/ToolCommandsModel.h"
#include "App/Inspector/SectionBuilders.h"
#include "App/QuickFinish/QuickFinishLookChip.h"
#include "App/QuickFinish/QuickFinishPresetSection.h"
#include "Localization/L10n.h"
#include "Platform/Foundation/PerfLog.h"

namespace vesk {

namespace {

// Shorthand for the many translated std::string texts turned into QStrings below.
QString qs(const std::string& s) { return QString::fromStdString(s); }

void setVisibleIfChanged(QWidget* w, bool visible) {
    // isHidden() equal to the wanted visibility means they differ, so show() or hide() only runs
    // on a real change.
    if (w->isHidden() == visible) w->setVisible(visible);
}

void setEnabledIfChanged(QWidget* w, bool enabled) {
    if (w->isEnabled() != enabled) w->setEnabled(enabled);
}

// The three sliders of the panel: the field each edits and its range.
struct QuickSlider {
    const char* label;
    AdjustmentKeyPath keyPath;
    AdjustmentRange range;
};

// A function-level static, built once on first call. refresh() writes index 0 as exposure, 1 as
// warmth and 2 as saturation, so this order must match it; exposure spans -2 to 2 EV, and the
// other two span -1 to 1.
const std::array<QuickSlider, 3>& quickSliders() {
    static const std::array<QuickSlider, 3> sliders = {{
        {"Exposure", AdjustmentKeyPath::member<&GlobalAdjustments::exposureEV>(), {-2, 2}},
        {"Warmth", AdjustmentKeyPath::member<&GlobalAdjustments::temperature>(), {-1, 1}},
        {"Saturation", AdjustmentKeyPath::member<&GlobalAdjustments::saturation>(), {-1, 1}},
    }};
    return sliders;
}

} // namespace

QuickFinishPanelSnapshot QuickFinishPanelSnapshot::of(const InspectorModel& inspector, const QuickFinishModel& quick,
                                                      const ExportModel& exports) {
    QuickFinishPanelSnapshot s;
    s.hasPhoto = inspector.hasPhoto();
    s.maskLabel = inspector.selectedMaskLabel();
    s.selection = quick.lookSelection();
    s.starterLook = quick.currentStarterLook();
    s.starterLookAdjusted = quick.isCurrentStarterLookAdjusted();
    s.selectionCount = static_cast<std::int64_t>(quick.selectionCount());
    // The export button is enabled exactly when the export-selected command reading is not
    // disabled.
    s.exportEnabled = !exportCommandDisabled(ExportCommandReading::read(exports, ExportScope::selected));
    s.showBefore = quick.showBefore();
    s.showSplitCompare = quick.showSplitCompare();
    // The sliders show the active adjustments, which follow the current edit target, so the values
    // change when a mask is selected.
    const GlobalAdjustments& active = inspector.activeAdjustments();
    s.exposure = active.exposureEV;
    s.warmth = active.temperature;
    s.saturation = active.saturation;
    return s;
}

QuickFinishPanel::QuickFinishPanel(EditorModels& models, CropOverlayPreference& cropOverlay, QWidget* parent)
    : QWidget(parent), models_(models), inspector_(models.inspector()), quick_(models.quickFinish()),
      exports_(models.exports()), commands_(models.toolCommands()) {
    setPalette(darkChromePalette(palette()));
    setObjectName(QStringLiteral("QuickFinishPanel"));

    const InspectorPanelFrame frame = buildInspectorPanelFrame(
        this, inspector_, QStringLiteral("quickFinishScroll"), QStringLiteral("quickFinishColumn"), 14);
    content_ = frame.content;
    banner_ = frame.banner;
    scroll_ = frame.scroll;
    QWidget* columnWidget = frame.columnWidget;
    QVBoxLayout* column = frame.column;

    buildHeader(column);
    buildLooks(column);
    buildSliders(column);

    cropCard_ = new Card(columnWidget);
    cropCard_->setObjectName(QStringLiteral("quickFinishCropCard"));
    crop_ = new CropSection(commands_, cropOverlay, cropCard_);
    cropCard_->contentLayout()->addWidget(crop_);
    column->addWidget(cropCard_);

    buildCompareRow(column);

    // The button starts without text; refresh() sets it from the selection count.
    export_ = new PrimaryButton(QString(), columnWidget);
    export_->setObjectName(QStringLiteral("quickFinishExport"));
    export_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The same command as the Photo menu's JPEG export of the selection.
    exportCommands_ = new PhotoExportFormatCommands(exports_, ExportScope::selected, {}, this);
    // Triggers the JPEG action of the export commands object, so the button shares that command's
    // behaviour.
    connect(export_, &QAbstractButton::clicked, this, [this] { jpegExportAction()->trigger(); });
    column->addWidget(export_);

    advanced_ = new QToolButton(columnWidget);
    advanced_->setObjectName(QStringLiteral("quickFinishAdvanced"));
    advanced_->setText(qs(L10n::tr("Advanced", "Open detailed editing controls")));
    advanced_->setToolTip(qs(L10n::tr("Shows all manual controls — edits the same recipe, not a new copy",
                                      "Open detailed editing controls tooltip")));
    advanced_->setIcon(symbolIcon("chevron.right", Theme::accent()));
    advanced_->setIconSize(QSize(10, 10));
    advanced_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The symbol follows the text.
    advanced_->setLayoutDirection(Qt::RightToLeft);
    advanced_->setAutoRaise(true);
    advanced_->setCursor(Qt::PointingHandCursor);
    advanced_->setFont(inspectorFont(font(), 12, QFont::Medium));
    QColor dimmedAccent = Theme::accent();
    dimmedAccent.setAlphaF(0.4f);
    // When disabled, the link keeps the accent hue at 40 % alpha, written as ARGB so the alpha
    // survives in the style sheet.
    advanced_->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; padding: 2px 0 0 0; }"
                                            "QToolButton:disabled { color: %2; }")
                                 .arg(Theme::accent().name(), dimmedAccent.name(QColor::HexArgb)));
    connect(advanced_, &QToolButton::clicked, this, [this] { quick_.showDetailedSurface(); });
    // AlignAbsolute keeps the button at the left edge whatever the layout direction, even though
    // the button itself is laid out right to left.
    column->addWidget(advanced_, 0, Qt::AlignLeft | Qt::AlignAbsolute);
    column->addStretch(1);
    scroll_->setWidget(columnWidget);

    connect(&quick_, &QuickFinishModel::shownChanged, this, [this] { refresh(); });
    connect(&quick_, &QuickFinishModel::presetsChanged, this, [this] {
        presetListsStale_ = true;
        // Clearing applied_ forces the next refresh past the snapshot comparison, because the
        // preset lists are not part of the snapshot and it may compare equal.
        applied_ = false;
        refresh();
    });
    refresh();
}

QuickFinishPanel::~QuickFinishPanel() {
    // Quick Finish signals emitted during teardown would call refresh() on members that are being
    // destroyed.
    disconnect(&quick_, nullptr, this, nullptr);
    // The rows go first, while the panel is whole: a row destroyed mid-drag still ends
    // the drag, and what that changes must not refresh a panel half torn down.
    delete content_;
    content_ = nullptr;
}

QAction* QuickFinishPanel::jpegExportAction() const {
    // Assumes the actions list runs parallel to the catalog items and takes the one at JPEG's
    // index; without a JPEG entry it falls back to the first action.
    const auto& items = PhotoExportFormatCatalog::items();
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].format == ExportFormat::jpeg) return exportCommands_->actions()[i];
    return exportCommands_->actions().front();
}

void QuickFinishPanel::buildHeader(QVBoxLayout* column) {
    auto* header = new QWidget(column->parentWidget());
    auto* lines = new QVBoxLayout(header);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(3);
    title_ = sectionLabel(header, 15, QFont::DemiBold, Theme::title());
    title_->setText(qs(L10n::tr("Simple", "Quick Finish panel title")));
    lines->addWidget(title_);
    subtitle_ = sectionLabel(header, 11, QFont::Normal,
                             chromeToneColor(ChromeTone::supportingText,
                                             AccessibilitySettings::shared().increaseContrast()));
    subtitle_->setText(qs(L10n::tr("Choose a starter look or a preset, or stay with the original.",
                                   "Quick Finish panel subtitle")));
    subtitle_->setWordWrap(true);
    lines->addWidget(subtitle_);
    column->addWidget(header);
}

void QuickFinishPanel::buildLooks(QVBoxLayout* column) {
    looks_ = new QWidget(column->parentWidget());
    looks_->setObjectName(QStringLiteral("quickFinishLooks"));
    auto* block = new QVBoxLayout(looks_);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(14);
    autoTone_ = new AutoToneButton(inspector_, looks_);
    block->addWidget(autoTone_, 0, Qt::AlignLeft);

    auto* chips = new QVBoxLayout;
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(12);
    starterGroup_ = new QuickFinishLookGroup(qs(L10n::tr("Starter looks", "Quick Finish starter-look group")), looks_);
    original_ = new QuickFinishLookChip(qs(L10n::tr("Original", "Quick Finish original look")), false, false,
                                        qs(EasyLookSelection::originalHelp()), [this] { quick_.resetStarterLook(); }, starterGroup_);
    starterGroup_->content()->addWidget(original_);
    for (StarterLook look : allStarterLooks) {
        auto* chip = new QuickFinishLookChip(qs(localizedName(look)), false, false, QString(),
                                             [this, look] { quick_.applyStarterLook(look); }, starterGroup_);
        chip->setProperty("lookId", QString::fromStdString(std::string(rawValue(look))));
        starterGroup_->content()->addWidget(chip);
        // The chips are indexed by the look's enum value, and refresh() uses the same indexing to
        // update them.
        starterChips_[std::size_t(look)] = chip;
    }
    chips->addWidget(starterGroup_);
    presets_ = new QuickFinishPresetSection(models_.presets(), looks_);
    chips->addWidget(presets_);
    block->addLayout(chips);
    column->addWidget(looks_);
}

void QuickFinishPanel::buildSliders(QVBoxLayout* column) {
    auto* rows = new QWidget(column->parentWidget());
    rows->setObjectName(QStringLiteral("quickFinishSliders"));
    auto* layout = new QVBoxLayout(rows);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    InspectorModel& e = inspector_;
    for (std::size_t i = 0; i < quickSliders().size(); ++i) {
        const QuickSlider& s = quickSliders()[i];
        const AdjustmentKeyPath keyPath = s.keyPath;
        // Each write and reset goes to the edit target of the moment: the selected mask's
        // own adjustments, else the whole photo.
        sliders_[i] = new AdjustmentSliderRow(
            qs(L10n::tr(s.label, "Quick Finish slider")), s.range, 0,
            [&e, keyPath](double v) { e.setAdjustmentValue(keyPath, v); },
            [&e, keyPath] { e.resetAdjustments({keyPath}); }, [&e](bool on) { e.setIsAdjustingSlider(on); }, rows);
        // The object name is the untranslated English label, so it stays the same in every
        // language.
        sliders_[i]->setObjectName(QString::fromLatin1(s.label));
        layout->addWidget(sliders_[i]);
    }
    column->addWidget(rows);
}

void QuickFinishPanel::buildCompareRow(QVBoxLayout* column) {
    auto* row = new QWidget(column->parentWidget());
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto* before = new InspectorButton("", qs(L10n::tr("Before/After", "Quick Finish comparison toggle")), row,
                                       InspectorButton::Size::small);
    before->setCheckable(true);
    before->setToolTip(qs(L10n::trf("Shows the unedited photo for comparison (also: the %@ key)", {std::string("B")},
                                    "Quick Finish comparison tooltip")));
    // The clicked signal passes the new checked state to the model; refresh() later sets the check
    // back from the model's value.
    connect(before, &QPushButton::clicked, this, [this](bool on) { quick_.setShowBefore(on); });
    beforeAfter_ = before;
    layout->addWidget(before);

    auto* split = new InspectorButton("", qs(L10n::tr("Split", "Quick Finish split-compare toggle")), row,
                                      InspectorButton::Size::small);
    split->setCheckable(true);
    split->setToolTip(qs(L10n::tr("Wipe between before and after with a draggable divider",
                                  "Quick Finish split-compare tooltip")));
    connect(split, &QPushButton::clicked, this, [this](bool on) { quick_.setShowSplitCompare(on); });
    split_ = split;
    layout->addWidget(split);

    reset_ = new QPushButton(qs(L10n::tr("Reset", "Quick Finish reset button")), row);
    reset_->setObjectName(QStringLiteral("quickFinishReset"));
    reset_->setFlat(true);
    reset_->setCursor(Qt::PointingHandCursor);
    reset_->setFont(inspectorFont(font(), 11));
    reset_->setToolTip(qs(EasyLookSelection::resetHelp()));
    reset_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 2px 4px; }"
                                         "QPushButton:disabled { color: %2; }")
                              .arg(Theme::label().name(QColor::HexArgb), Theme::white(0.3).name(QColor::HexArgb)));
    connect(reset_, &QPushButton::clicked, this, [this] { quick_.resetStarterLook(); });
    layout->addWidget(reset_);
    layout->addStretch(1);
    column->addWidget(row);
}

void QuickFinishPanel::refresh() {
    // Counted before the early return, so every refresh call is counted, including the ones that
    // change nothing.
    PerfLog::count("QuickFinishPanel.body");
    const QuickFinishPanelSnapshot s = QuickFinishPanelSnapshot::of(inspector_, quick_, exports_);
    if (applied_ && s == last_) return;
    applied_ = true;
    last_ = s;

    // Without a photo, the whole content column is disabled, but the panel is still laid out and
    // kept current.
    setEnabledIfChanged(content_, s.hasPhoto);
    banner_->apply(TargetBannerSnapshot{s.maskLabel});
    const bool mask = s.maskLabel.has_value();
    // While a mask is the edit target, the looks block and the crop card are hidden; the banner
    // names the mask and the sliders edit it.
    setVisibleIfChanged(looks_, !mask);
    setVisibleIfChanged(cropCard_, !mask);

    const OriginalChipState original = originalChipState(s.selection);
    original_->setSelected(original.selected);
    setEnabledIfChanged(original_, original.enabled);
    for (StarterLook look : allStarterLooks) {
        QuickFinishLookChip* chip = starterChips_[std::size_t(look)];
        // A chip is selected only when the snapshot's selection is that exact starter look; a
        // preset or the original leaves every starter chip unselected.
        chip->setSelected(s.selection == EasyLookSelection::starter(look));
        // The marker shows only on the selected chip; the chip itself sees to that.
        chip->setAdjusted(s.starterLookAdjusted);
    }
    if (presetListsStale_) {
        // Read once per change of the library, not on every edit.
        presetListsStale_ = false;
        builtIns_ = quick_.builtInPresets();
        userPresets_ = quick_.userPresets();
    }
    presets_->apply(QuickFinishPresetSnapshot{builtIns_, userPresets_, s.selection});

    // Indexes 0, 1 and 2 follow the order of quickSliders(): exposure, warmth, saturation.
    sliders_[0]->setValue(s.exposure);
    sliders_[1]->setValue(s.warmth);
    sliders_[2]->setValue(s.saturation);

    if (beforeAfter_->isChecked() != s.showBefore) beforeAfter_->setChecked(s.showBefore);
    // The tint is reapplied on every refresh that gets past the snapshot check, even when the
    // checked state did not change.
    static_cast<InspectorButton*>(beforeAfter_)->setTinted(s.showBefore);
    if (split_->isChecked() != s.showSplitCompare) split_->setChecked(s.showSplitCompare);
    static_cast<InspectorButton*>(split_)->setTinted(s.showSplitCompare);
    setEnabledIfChanged(reset_, quickFinishResetEnabled(s.starterLook));

    // The label is worked out from the selection count, so it changes with the number of selected
    // photos.
    export_->setText(qs(exportButtonLabel(s.selectionCount)));
    setEnabledIfChanged(export_, s.exportEnabled);
}

} // namespace vesk
