/*
 * Builds the floating mask studio. Its header holds the collapse chevron, the before, histogram
 * and clipping toggles, a title and the add menu. A collapsible body holds the layer strip above a
 * scroll area with the combination section, the content-range controls and the masks section. The
 * panel keeps no state of its own: each control writes to the masks model, and each model signal
 * it listens to, plus accessibility changes, calls refresh(). refresh() reads the model afresh and
 * pushes snapshots into the sections, fitScrollArea() then sizes the scroll area to its content,
 * and sizeHint() keeps the panel at most kMaxWidth wide.
 */
#include "App/MaskStudio/MaskStudioPanel.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "App/Design/AccessibilitySettings.h"
#include "App/Design/Chrome.h"
#include "App/Design/Symbols.h"
#include "App/Design/Theme.h"
#include "Editor/Models/ToolCommandsModel.h"
#include "App/MaskStudio/MasksSection.h"
#include "App/Inspector/SectionBuilders.h"
#include "App/MaskStudio/ContentRangeMaskControls.h"
#include "App/MaskStudio/MaskAlgebraSection.h"
#include "App/MaskStudio/MaskLayerStrip.h"
#include "App/MaskStudio/MaskStudioStyle.h"
#include "Editor/Commands/ShortcutCatalog.h"
#include "Editor/Masks/MaskStudioRules.h"
#include "Editor/Models/MasksModel.h"
#include "Localization/L10n.h"
#include "Platform/Foundation/PerfLog.h"

namespace vesk {

namespace {

// Widest the panel gets. An expanded panel asks for exactly this width, and fitScrollArea measures
// wrapped text against it.
constexpr int kMaxWidth = 460;
// Tallest the sections' scroll area grows; taller content scrolls.
constexpr int kMaxScroll = 340;
// Translation comment for the toggles' accessible names.
const char* kToolbar = "Editor toolbar";

// A checkable 22×20 icon button for the review toggles. Its checked state mirrors the model
// through refresh().
QToolButton* reviewToggle(std::string_view symbol, QWidget* parent) {
    auto* b = maskstudio::iconButton(symbol, chromeToneColor(ChromeTone::icon, false), 14, parent);
    b->setCheckable(true);
    b->setFixedSize(22, 20);
    return b;
}

} // namespace

MaskStudioPanel::MaskStudioPanel(MasksModel& model, ToolCommandsModel& commands, QWidget* parent)
    : ChromePanel(ChromeSurfaceShape::roundedRect, parent), model_(model), commands_(commands) {
    setObjectName(QStringLiteral("maskStudio"));
    setMaximumWidth(kMaxWidth);
    setPalette(darkChromePalette(palette()));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->setSizeConstraint(QLayout::SetDefaultConstraint);

    // Header row.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 5, 10, 5);
    header->setSpacing(6);
    chevron_ = maskstudio::iconButton("chevron.up", Theme::label(), 10, this);
    chevron_->setFixedSize(18, 18);
    // The chevron only flips the model's collapsed flag; the model's signal brings the layout
    // change back through refresh().
    connect(chevron_, &QToolButton::clicked, this,
            [this] { model_.setMaskStripCollapsed(!model_.maskStripCollapsed()); });
    header->addWidget(chevron_);
    auto* toggles = new QHBoxLayout;
    toggles->setSpacing(4);
    before_ = reviewToggle("rectangle.lefthalf.filled", this);
    before_->setToolTip(QString::fromStdString(
        L10n::trf("Show the image before your develop edits (also: the %@ key)", {ShortcutCatalog::beforeAfterLetter()},
                  "Before toggle tooltip")));
    before_->setAccessibleName(maskstudio::tr("Before", kToolbar));
    // The toggles write to the model, and refresh() sets them back with signals blocked, so the
    // two never loop.
    connect(before_, &QToolButton::toggled, this, [this](bool on) { model_.setShowBefore(on); });
    toggles->addWidget(before_);
    histogram_ = reviewToggle("waveform.path.ecg.rectangle", this);
    histogram_->setToolTip(QString::fromStdString(
        L10n::trf("Show a live histogram of the developed preview (also: the %@ key)", {ShortcutCatalog::histogramLetter()},
                  "Histogram toggle tooltip")));
    histogram_->setAccessibleName(maskstudio::tr("Histogram", kToolbar));
    connect(histogram_, &QToolButton::toggled, this, [this](bool on) { model_.setShowHistogram(on); });
    toggles->addWidget(histogram_);
    header->addLayout(toggles);
    clipping_ = reviewToggle("exclamationmark.triangle", this);
    clipping_->setToolTip(
        maskstudio::tr("Highlight blown (red) and blocked (blue) pixels (also: Shift+H)", "Clipping toggle tooltip"));
    clipping_->setAccessibleName(maskstudio::tr("Clipping", kToolbar));
    connect(clipping_, &QToolButton::toggled, this, [this](bool on) { model_.setShowClipping(on); });
    header->addWidget(clipping_);
    header->addSpacing(8);
    header->addStretch(1);
    title_ = maskstudio::textLabel({}, 11, true, Theme::white(0.72), this);
    header->addWidget(title_);
    add_ = maskstudio::iconButton("plus", Theme::label(), 11, this);
    add_->setFixedSize(18, 18);
    add_->setToolTip(maskstudio::tr("Add mask", "Add mask control"));
    add_->setAccessibleName(add_->toolTip());
    // Instant popup: a press opens the mask menu at once instead of acting as a plain button.
    add_->setPopupMode(QToolButton::InstantPopup);
    // Called after add_ exists, because the menu is parented to it and attached to it.
    buildMenu();
    header->addWidget(add_);
    column->addLayout(header);

    headerDivider_ = maskstudio::hairline(this);
    column->addWidget(headerDivider_);

    // Expanded body.
    body_ = new QWidget(this);
    auto* bodyColumn = new QVBoxLayout(body_);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(0);
    strip_ = new MaskLayerStrip(model_, body_);
    bodyColumn->addWidget(strip_);
    stripDivider_ = maskstudio::hairline(body_);
    bodyColumn->addWidget(stripDivider_);
    // The sections scroll only vertically, up to kMaxScroll; fitScrollArea sets the exact height.
    scroll_ = new QScrollArea(body_);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setMaximumHeight(kMaxScroll);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll_);
    content->setAutoFillBackground(false);
    auto* sections = new QVBoxLayout(content);
    sections->setContentsMargins(12, 12, 12, 12);
    sections->setSpacing(8);
    algebra_ = new MaskAlgebraSection(model_, content);
    sections->addWidget(algebra_);
    range_ = new ContentRangeMaskControls(model_, content);
    sections->addWidget(range_);
    masks_ = new MasksSection(commands_, content);
    sections->addWidget(masks_);
    sections->addStretch(1);
    scroll_->setWidget(content);
    maskstudio::makeSeeThrough(scroll_);
    bodyColumn->addWidget(scroll_);
    column->addWidget(body_);

    // Every listed signal runs a full refresh. The strip and the combination section return early
    // when their snapshots are unchanged.
    const auto again = [this] { refresh(); };
    for (auto signal : {&MasksModel::recipeChanged, &MasksModel::showBeforeChanged, &MasksModel::showHistogramChanged,
                        &MasksModel::showClippingChanged, &MasksModel::maskStripCollapsedChanged,
                        &MasksModel::selectionChanged, &MasksModel::decodeStateChanged, &MasksModel::baseChanged})
        connect(&model_, signal, this, again);
    connect(&model_, &MasksModel::selectedMaskChanged, this, again);
    connect(&model_, &MasksModel::toolModesChanged, this, again);
    connect(&AccessibilitySettings::shared(), &AccessibilitySettings::changed, this, again);
    // A vision mask that arrives redevelops the preview; the operand warnings follow it.
    connect(&model_, &MasksModel::previewChanged, this, again);
    // Initial fill, so the panel matches the model before any signal arrives.
    refresh();
}

MaskStudioPanel::~MaskStudioPanel() = default;

bool MaskStudioPanel::increasedContrast() const { return AccessibilitySettings::shared().increaseContrast(); }

// Item order is fixed. refreshMenu and the tooltip below address items by position (7 Background,
// 8–9 eyes, 10–12 objects), so inserting an item shifts them all.
void MaskStudioPanel::buildMenu() {
    menu_ = new QMenu(add_);
    struct Item {
        const char* text;
        const char* comment;
        const char* symbol;
        std::function<void()> action;
    };
    MasksModel* e = &model_;
    const std::vector<Item> items{
        {"Radial", "Radial mask kind", "circle.dashed", [e] { e->addMask(AddMaskKind::radial); }},
        {"Linear", "Linear mask kind", "line.diagonal", [e] { e->addMask(AddMaskKind::linear); }},
        {"Luminance", "Luminance mask kind", "circle.lefthalf.filled", [e] { e->addMask(AddMaskKind::luminance); }},
        {"Color", "Color mask kind", "eyedropper.halffull", [e] { e->addMask(AddMaskKind::color); }},
        {"Subject", "Subject mask kind", "person.and.background.dotted",
         [e] { e->addMask(MaskStudioRules::newSubjectLocal()); }},
        {"Person", "Person mask kind", "person.fill", [e] { e->addMask(AddMaskKind::person); }},
        {"Face", "Face mask kind", "face.smiling", [e] { e->addMask(AddMaskKind::face); }},
        {"Background", "Background mask kind (inverted person)", "person.crop.rectangle",
         [e] { e->addMask(AddMaskKind::background); }},
        {"Auto Enhance Eyes", "Automatic eye enhancement button", "sparkles", [e] { e->autoEnhanceEyes(); }},
        {"Manual", "Manual eye enhancement button", "eye.circle", [e] { e->togglePlaceEye(); }},
        {"Sharpen Object", "Selective sharpening control", "person.and.background.dotted",
         [e] { e->addSharpenObjectWholeSubject(); }},
        {"Tap Object", "Object selection button", "hand.tap", [e] { e->togglePlaceSharpenObject(); }},
        {"Clean Background", "Background denoise button", "wand.and.stars.inverse", [e] { e->cleanBackground(); }},
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Separators split the mask kinds (0–7), the eye tools (8–9) and the object tools (10–12).
        if (i == 8 || i == 10) menu_->addSeparator();
        const Item& item = items[i];
        QAction* a = menu_->addAction(menuSymbolIcon(item.symbol, menu_->palette()), maskstudio::tr(item.text, item.comment));
        // Keeps the symbol name on each action as a dynamic property.
        a->setProperty("symbol", QString::fromUtf8(item.symbol));
        // The action is copied into the lambda, because items is a local vector that is gone when
        // buildMenu returns.
        connect(a, &QAction::triggered, this, [this, action = item.action] {
            // Every item opens the panel first, also when it already is open.
            model_.setMaskStripCollapsed(false);
            action();
        });
        items_.push_back(a);
    }
    items_[7]->setToolTip(maskstudio::tr(
        "Everything except people. This is Person, inverted — the same idea as inverted Subject.", "Background mask help"));
    menu_->setToolTipsVisible(true);
    add_->setMenu(menu_);
}

// Relabels the tool items from the current tool state. A running detection shows a progress text
// and disables the items that would start another. A placing mode shows its prompt and leaves its
// item enabled, so it can be chosen again.
void MaskStudioPanel::refreshMenu() {
    const ToolState& t = model_.tools();
    items_[8]->setText(t.detectingEyes() ? maskstudio::tr("Detecting…", "Eye detection in progress")
                                         : maskstudio::tr("Auto Enhance Eyes", "Automatic eye enhancement button"));
    items_[8]->setEnabled(!t.detectingEyes());
    items_[9]->setText(t.placingEye() ? maskstudio::tr("Click the eye…", "Manual eye placement prompt")
                                      : maskstudio::tr("Manual", "Manual eye enhancement button"));
    const QString finding = maskstudio::tr("Finding…", "Subject detection in progress");
    items_[10]->setText(t.detectingSubject() ? finding
                                             : maskstudio::tr("Sharpen Object", "Selective sharpening control"));
    items_[11]->setText(t.placingSharpenObject() ? maskstudio::tr("Click an object…", "Object selection prompt")
                                                 : maskstudio::tr("Tap Object", "Object selection button"));
    items_[12]->setText(t.detectingSubject() ? finding
                                             : maskstudio::tr("Clean Background", "Background denoise button"));
    // Subject detection blocks all three object items, Tap Object included.
    for (int i : {10, 11, 12}) items_[std::size_t(i)]->setEnabled(!t.detectingSubject());
}

// Re-derives the whole panel from the model on every call. selectedName is set only while a mask
// is selected, so otherwise the title falls back to the general header without the accent colour.
void MaskStudioPanel::refresh() {
    PerfLog::count("MaskStudioPanel.body");
    const bool collapsed = model_.maskStripCollapsed();
    const bool editable = model_.selectedImageIsEditable();
    const bool hc = increasedContrast();
    const EditRecipe& recipe = model_.recipe();
    const auto index = model_.selectedMaskIndex();
    const auto selectedName =
        model_.selectedMaskID() ? MaskStudioRules::selectedMaskName(recipe.locals, index) : std::nullopt;

    const char* chevronText = collapsed ? "Expand layers strip" : "Collapse layers strip";
    // Collapsed shows an up chevron to expand; expanded shows a down one.
    maskstudio::setSymbol(chevron_, collapsed ? "chevron.up" : "chevron.down", Theme::label());
    chevron_->setToolTip(maskstudio::tr(chevronText, collapsed ? "Mask layers pill tooltip" : "Mask layers strip tooltip"));
    chevron_->setAccessibleName(maskstudio::tr(
        chevronText, collapsed ? "Mask layers pill accessibility label" : "Mask layers strip accessibility label"));

    for (auto [button, on] : {std::pair{before_, model_.showBefore()}, std::pair{histogram_, model_.showHistogram()},
                              std::pair{clipping_, model_.showClipping()}}) {
        // Blocked so that setting the checked state does not emit toggled and write the same value
        // back to the model.
        const QSignalBlocker block(button);
        button->setChecked(on);
        button->setEnabled(editable);
    }
    // Clipping is offered only alongside the histogram, and only while the panel is expanded.
    clipping_->setVisible(model_.showHistogram() && !collapsed);
    add_->setEnabled(editable);
    refreshMenu();

    title_->setText(QString::fromStdString(
        MaskStudioRules::title(MaskStudioRules::headerTitle(selectedName, collapsed, recipe.locals.size()))));
    maskstudio::setColour(title_, selectedName ? Theme::accent() : Theme::white(0.72));
    title_->setProperty("accent", selectedName.has_value());

    headerDivider_->setVisible(!collapsed);
    body_->setVisible(!collapsed);
    const bool hasLocals = !recipe.locals.empty();
    // With no locals, the strip and its divider are hidden and the strip is not updated.
    strip_->setVisible(hasLocals);
    stripDivider_->setVisible(hasLocals);
    // Sections are brought up to date only while expanded. Expanding emits
    // maskStripCollapsedChanged, and the refresh it triggers fills them then.
    if (!collapsed) {
        if (hasLocals) strip_->apply(MaskLayerStripSnapshot::current(model_, hc));
        algebra_->apply(MaskAlgebraSnapshot::current(model_));
        const auto term = model_.selectedMask();
        // The range controls get a source only for a selected mask; with the whole image selected
        // the source is empty.
        range_->apply({model_.selectedMaskID() ? MaskStudioRules::contentRangeSource(recipe.locals, index, term)
                                                : std::nullopt,
                       model_.tools().samplingRangeColor(), model_.tools().showMaskOverlay(), model_.showBefore(), hc});
    }
    // Fits now for the sections just applied. The queued call below fits again from the event
    // loop, after the current signal has reached every other receiver.
    fitScrollArea();
    // The masks section updates from the same signals, maybe after this: fit again once
    // every section has.
    QMetaObject::invokeMethod(this, &MaskStudioPanel::fitScrollArea, Qt::QueuedConnection);
}

void MaskStudioPanel::fitScrollArea() {
    // The scroll area is as tall as its sections, up to its limit.
    if (!model_.maskStripCollapsed()) {
        // Invalidating and then activating makes the layout recompute from the sections' current
        // contents before it is measured.
        QWidget* content = scroll_->widget();
        content->layout()->invalidate();
        content->layout()->activate();
        // Wrapped texts are as tall as the panel's width makes them.
        const int width = kMaxWidth - scroll_->verticalScrollBar()->sizeHint().width();
        // A layout without height-for-width gives -1 here, and a non-positive answer falls back to
        // the size hint's height.
        const int forWidth = content->layout()->hasHeightForWidth() ? content->layout()->totalHeightForWidth(width) : -1;
        // Example: with a 12-point scroll bar the content is measured at 448 points wide. 520
        // points of content give a height of 340 and scroll; 200 points give 200.
        const int wanted = std::min(kMaxScroll, forWidth > 0 ? forWidth : content->layout()->sizeHint().height());
        // Set only when the height differs, avoiding a needless relayout.
        if (scroll_->height() != wanted) scroll_->setFixedHeight(wanted);
    }
    // Runs even when collapsed, so the parent rereads sizeHint after the body shows or hides.
    updateGeometry();
}

// Expanded, the panel asks for the full kMaxWidth; collapsed, it asks for its natural width capped
// at kMaxWidth. Example: a collapsed hint of 300 stays 300, and one of 500 becomes 460.
QSize MaskStudioPanel::sizeHint() const {
    QSize s = ChromePanel::sizeHint();
    if (!model_.maskStripCollapsed()) s.setWidth(kMaxWidth);
    s.setWidth(std::min(s.width(), kMaxWidth));
    return s;
}

} // namespace vesk
