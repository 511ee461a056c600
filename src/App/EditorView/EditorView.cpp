#include "App/EditorView/EditorView.h"

#include <algorithm>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "App/Commands/ChordKeys.h"
#include "App/Controls/DevelopSlider.h"
#include "App/Controls/StatusPill.h"
#include "App/Design/AccessibilitySettings.h"
#include "App/EditorView/EditorChromeBar.h"
#include "App/EditorView/EditorCommandMonitor.h"
#include "App/EditorView/ImageInfoPopover.h"
#include "App/Library/ChromePanel.h"
#include "App/Library/FilmstripView.h"
#include "App/Sync/SyncSettingsSheet.h"
#include "Platform/Foundation/PerfLog.h"
#include "Editor/Commands/KeymapResolver.h"
#include "Editor/Models/EditorModels.h"
#include "Editor/Runtime/BackgroundWorkPriority.h"
#include "Editor/Viewport/PreviewHistogramModel.h"
#include "Localization/L10n.h"

namespace vesk {

EdgeInsets EditorView::cropInsets(const EditorChromeVisibility& visibility, int chromeBarBottom) {
    // The rails' overlay insets already keep a gap beside each shown rail; the chrome
    // bar and the crop hint pill at the bottom get the same gap.
    EdgeInsets insets = Theme::Rail::overlayInsets(visibility.showsFilmstrip, visibility.showsInspector);
    const double gap = 8;
    insets.top = chromeBarBottom + gap;
    insets.bottom = hintPillRoom + gap;
    return insets;
}

QRect EditorView::statusPillRect(QSize hint, QSize view, const EditorChromeVisibility& visibility, int bottom) {
    const EdgeInsets rails = Theme::Rail::overlayInsets(visibility.showsFilmstrip, visibility.showsInspector);
    // Centred on the window, so the room is twice the nearer side's distance to the
    // wider rail's edge.
    const int side = int(std::max(rails.leading, rails.trailing));
    const int width = std::max(0, std::min(hint.width(), view.width() - 2 * side));
    return QRect((view.width() - width) / 2, bottom - hint.height(), width, hint.height());
}

QRect EditorView::chromeBarRect(QSize hint, QSize view, const EditorChromeVisibility& visibility) {
    // The rails' overlay insets keep the same gap beside each shown rail as the photo has.
    const EdgeInsets rails = Theme::Rail::overlayInsets(visibility.showsFilmstrip, visibility.showsInspector);
    const int left = int(rails.leading);
    const int right = view.width() - int(rails.trailing);
    const int width = hint.width();
    int x = (view.width() - width) / 2;
    if (width > right - left)
        x = left + (right - left - width) / 2;
    else
        x = std::clamp(x, left, right - width);
    return QRect(x, 6, width, hint.height());
}

EditorView::EditorView(EditorState& editor, Services services, QWidget* parent)
    : QWidget(parent), models_(std::make_unique<EditorModels>(editor)), services_(std::move(services)),
      canvasHost_(models_->canvas()),
      prompts_(models_->chrome(), services_.dialogs.confirmReset ? services_.dialogs : EditorPrompts::messageBoxes(this)) {
    setFocusPolicy(Qt::StrongFocus);
    if (!services_.thumbnailQueue)
        services_.thumbnailQueue =
            std::make_shared<SerialQueue>("app.zavon.vesk.thumbnails", BackgroundWorkPriority::thumbnails);
    if (!services_.infoQueue)
        services_.infoQueue =
            std::make_shared<SerialQueue>("app.zavon.vesk.file-info", QualityOfService::userInitiated);

    CanvasModel& canvasModel = models_->canvas();
    EditorStageModel& stage = models_->stage();
    backdrop_ = new EditorBackdrop(canvasModel.renderOutput(), this);
    canvas_ = new PreviewCanvas(canvasHost_, canvasModel.renderOutput(),
                                std::make_unique<PreviewHistogramModel>(stage.mainQueue()), this);
    // The photo on the canvas is opaque: the backdrop paints only around it.
    backdrop_->setCoveredBy(canvas_, [canvas = canvas_] { return canvas->opaqueArea(); });
    // A drag's new frames are scaled and blurred for the screen off the interface thread,
    // each on a thread of its own so that neither waits for the other; the two pictures
    // of a frame are shown by one repaint.
    auto frameRepaint = std::make_shared<FrameRepaint>();
    canvas_->scaleFramesOn(stage.mainQueue(),
                           std::make_shared<SerialQueue>("app.zavon.vesk.canvas", QualityOfService::userInteractive),
                           frameRepaint);
    backdrop_->blurFramesOn(stage.mainQueue(),
                            std::make_shared<SerialQueue>("app.zavon.vesk.backdrop", QualityOfService::userInteractive),
                            frameRepaint);

    // Bottom column: status pill and zoom badge (the mask studio joins later).
    statusPill_ = new EditorStatusPill(this);
    statusPill_->setAttribute(Qt::WA_TransparentForMouseEvents);
    zoomBadge_ = new QLabel(this);
    zoomBadge_->setAttribute(Qt::WA_TransparentForMouseEvents);
    zoomBadge_->setStyleSheet(
        "QLabel { color: white; background: rgba(0,0,0,148); border-radius: 11px; padding: 5px 10px; }");
    QFont badgeFont = zoomBadge_->font();
    badgeFont.setPointSizeF(9);
    badgeFont.setWeight(QFont::DemiBold);
    zoomBadge_->setFont(badgeFont);
    zoomBadge_->setToolTip(QString::fromStdString(
        L10n::tr("Scroll or pinch to zoom \u00b7 drag or arrows to pan \u00b7 Z toggles 1:1 \u00b7 double-click exits",
                 "Loupe help badge")));

    filmstripRail_ = new ChromePanel(ChromeSurfaceShape::roundedRect, this);
    auto* filmLayout = new QVBoxLayout(filmstripRail_);
    filmLayout->setContentsMargins(0, int(Theme::Inset::windowButtons), 0, int(Theme::Inset::railBottom));
    filmstrip_ =
        new FilmstripView(models_->library(), std::make_unique<ThumbnailLoader>(stage.mainQueue(), services_.thumbnailQueue),
                          services_.reveal, filmstripRail_);
    filmLayout->addWidget(filmstrip_);

    inspectorRail_ = new ChromePanel(ChromeSurfaceShape::roundedRect, this);
    auto* inspectorLayout = new QVBoxLayout(inspectorRail_);
    inspectorLayout->setContentsMargins(0, 0, 0, int(Theme::Inset::railBottom));

    EditorChromeBar::Callbacks callbacks;
    callbacks.visibility = [this] { return visibility_; };
    callbacks.setVisibility = [this](EditorChromeVisibility v) { setChromeVisibility(v); };
    callbacks.onSavePreset = [this] { prompts_.promptSavePreset(); };
    callbacks.onShowSync = [this] { showSyncSheet(); };
    callbacks.onReset = [this] { prompts_.confirmResetIfNeeded(); };
    callbacks.reveal = services_.reveal;
    // The rail tips name the chords in force.
    callbacks.chord = [](RailCommand command) {
        return keySequence(KeymapResolver::shared().resolvedChord(
            command == RailCommand::toggleFilmstrip ? CommandID::toggleFilmstrip : CommandID::toggleInspector));
    };
    callbacks.makeInfoPopover = [this](QWidget* parent) {
        return new ImageInfoPopover(models_->stage().mainQueue(), services_.infoQueue, ImageInfoPopover::fileRead(),
                                    parent);
    };
    chromeBar_ = new EditorChromeBar(models_->chrome(), models_->exports(), std::move(callbacks), this);
    // The bar is placed at its size hint, which follows its content (the position
    // readout, the menus it offers): it is placed again whenever that changes, whichever
    // of the editor's signals changed it.
    chromeBar_->installEventFilter(this);
    connect(&KeymapResolver::shared(), &KeymapResolver::overridesChanged, chromeBar_, &EditorChromeBar::refresh);
    monitor_ = new EditorCommandMonitor(models_->commands(), this, KeymapResolver::shared());

    auto& accessibility = AccessibilitySettings::shared();
    connect(&accessibility, &AccessibilitySettings::changed, this, &EditorView::updateBackdropPolicy);
    connect(&stage, &EditorStageModel::statusChanged, this, &EditorView::updateBottomColumn);
    connect(&canvasModel.loupe(), &LoupeController::zoomScaleChanged, this, &EditorView::updateBottomColumn);
    connect(&canvasModel.loupe(), &LoupeController::metricsChanged, this, &EditorView::updateBottomColumn);
    connect(&stage, &EditorStageModel::toolModesChanged, this, &EditorView::updateBottomColumn);
    connect(&stage, &EditorStageModel::editableChanged, this, &EditorView::updateInspectorEnabled);
    connect(&stage, &EditorStageModel::editorSurfaceChanged, this, &EditorView::showEditorSurface);
    // While the stage shows, a newly selected mask shows its overlay.
    connect(&stage, &EditorStageModel::selectedMaskChanged, this, [&stage] { stage.followSelectedMask(); });

    updateBackdropPolicy();
    updateInspectorEnabled();
    setChromeVisibility(visibility_);
    updateBottomColumn();
}

EditorView::~EditorView() {
    // The child views read the models, which are members: delete the children while the
    // models are still alive rather than after them, in QWidget's destructor.
    // No layout request may reach this view's filter while its children go.
    if (maskStudio_) maskStudio_->removeEventFilter(this);
    chromeBar_->removeEventFilter(this);
    while (!children().isEmpty()) delete children().constFirst();
}

void EditorView::setChromeVisibility(EditorChromeVisibility visibility) {
    visibility_ = visibility;
    filmstripRail_->setVisible(visibility_.showsFilmstrip);
    inspectorRail_->setVisible(visibility_.showsInspector);
    canvas_->setOverlayInsets(Theme::Rail::overlayInsets(visibility_.showsFilmstrip, visibility_.showsInspector));
    chromeBar_->refresh();
    layoutChildren();
}

void EditorView::setInspectorContent(QWidget* content) {
    if (inspectorContent_) inspectorContent_->deleteLater();
    inspectorContent_ = content;
    if (content) inspectorRail_->layout()->addWidget(content);
    showEditorSurface();
}

void EditorView::setQuickFinishContent(QWidget* content) {
    if (quickFinishContent_) quickFinishContent_->deleteLater();
    quickFinishContent_ = content;
    if (content) inspectorRail_->layout()->addWidget(content);
    showEditorSurface();
}

QWidget* EditorView::shownInspectorContent() const {
    if (quickFinishContent_ && models_->stage().editorSurface() == EditorSurface::quickFinish)
        return quickFinishContent_;
    return inspectorContent_;
}

void EditorView::showEditorSurface() {
    QWidget* shown = shownInspectorContent();
    // Hide first, so the rail never holds both at once.
    for (QWidget* w : {inspectorContent_.data(), quickFinishContent_.data()})
        if (w && w != shown && !w->isHidden()) w->hide();
    if (shown && shown->isHidden()) shown->show();
    updateInspectorEnabled();
}

void EditorView::setMaskStudio(QWidget* panel) {
    if (maskStudio_) maskStudio_->deleteLater();
    maskStudio_ = panel;
    if (panel) {
        panel->setParent(this);
        // The panel grows and shrinks as it expands and collapses: the column follows.
        panel->installEventFilter(this);
        panel->show();
    }
    // The mask overlay can be turned on from the panel's range controls, so its command
    // is offered from then on.
    monitor_->maskOverlayAvailable = panel != nullptr;
    layoutChildren();
}

bool EditorView::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == maskStudio_ || watched == chromeBar_) && event->type() == QEvent::LayoutRequest) layoutChildren();
    return QWidget::eventFilter(watched, event);
}

void EditorView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void EditorView::layoutChildren() {
    PerfLog::count("EditorView.body");
    const QRect all = rect();
    backdrop_->setGeometry(all);
    canvas_->setGeometry(all);
    const int outer = int(Theme::Inset::railOuter);
    const int railHeight = std::max(0, all.height() - 2 * outer);
    filmstripRail_->setGeometry(outer, outer, int(Theme::Rail::filmstrip), railHeight);
    inspectorRail_->setGeometry(all.width() - outer - int(Theme::Rail::inspector), outer, int(Theme::Rail::inspector),
                                railHeight);

    chromeBar_->setGeometry(chromeBarRect(chromeBar_->sizeHint(), all.size(), visibility_));
    chromeBar_->raise();
    canvas_->setCropInsets(cropInsets(visibility_, chromeBar_->geometry().bottom() + 1));

    // Bottom column, from the bottom edge up: mask studio (12 below), zoom badge (8
    // below), status pill (8 below), all centred.
    int bottom = all.height();
    // An armed tool's hint pill is drawn by the canvas along the bottom edge.
    if (models_->canvas().tools().previewClickModeActive()) bottom -= int(hintPillRoom);
    if (maskStudio_) {
        const QSize s = maskStudio_->sizeHint();
        bottom -= 12;
        maskStudio_->setGeometry((all.width() - s.width()) / 2, bottom - s.height(), s.width(), s.height());
        bottom -= s.height();
    }
    if (!zoomBadge_->isHidden()) {
        const QSize s = zoomBadge_->sizeHint();
        bottom -= 8;
        zoomBadge_->setGeometry((all.width() - s.width()) / 2, bottom - s.height(), s.width(), s.height());
        bottom -= s.height();
    }
    if (!statusPill_->isHidden()) {
        bottom -= 8;
        statusPill_->setGeometry(statusPillRect(statusPill_->sizeHint(), all.size(), visibility_, bottom));
        statusPill_->raise();
    }
}

void EditorView::updateBottomColumn() {
    const EditorStageModel& stage = models_->stage();
    CanvasModel& canvasModel = models_->canvas();
    const auto presentation = EditorStatusPresentation::resolve(
        stage.presentedStatus(), L10n::tr("Ready", "Editor status"), stage.batchExporting());
    if (presentation) statusPill_->setPresentation(*presentation);
    statusPill_->setVisible(presentation.has_value());
    const LoupeController& loupe = canvasModel.loupe();
    const bool badge =
        loupe.zoomScale() > 1 && !canvasModel.tools().previewClickModeActive() && canvasModel.hasPreview();
    if (badge) {
        zoomBadge_->setText(QString::fromStdString(
            L10n::trf("%lld", {static_cast<long long>(loupe.zoomPercent())}, "Loupe zoom percentage") + "%"));
        zoomBadge_->adjustSize();
    }
    zoomBadge_->setVisible(badge);
    layoutChildren();
}

bool EditorView::isZoomBadgeShown() const { return !zoomBadge_->isHidden(); }
QString EditorView::zoomBadgeText() const { return zoomBadge_->text(); }
bool EditorView::isStatusPillShown() const { return !statusPill_->isHidden(); }
QRect EditorView::statusPillGeometry() const { return statusPill_->geometry(); }

void EditorView::updateInspectorEnabled() {
    // The simple panel disables itself without a photo and keeps its looks and sliders
    // working while a photo is still being developed; the detailed one waits for it.
    // A photo that could not be decoded has nothing to edit in either.
    const EditorStageModel& stage = models_->stage();
    const bool simple = quickFinishContent_ && shownInspectorContent() == quickFinishContent_;
    inspectorRail_->setEnabled(stage.selectedImageIsEditable() || (simple && !stage.selectedImageFailedToDecode()));
}

void EditorView::updateBackdropPolicy() {
    const auto& a = AccessibilitySettings::shared();
    backdrop_->setPolicy(a.reduceTransparency() || a.increaseContrast() ? EditorBackdropPolicy::opaque
                                                                        : EditorBackdropPolicy::imageDerived);
}

void EditorView::showSyncSheet() {
    auto* sheet = new SyncSettingsSheet(models_->newSyncModel(), window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

EditorCommandHooks EditorView::commandHooks() {
    EditorCommandHooks hooks;
    hooks.onShowSync = [this] { showSyncSheet(); };
    hooks.onReset = [this] { prompts_.confirmResetIfNeeded(); };
    return hooks;
}

} // namespace vesk
