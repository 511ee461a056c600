/*
 * Shows the main window's content as a stacked widget, with the save-failure banner above it and a
 * drop overlay over everything. The host's stageInputsChanged signal re-resolves the stage and
 * switches pages. The host's saveFailureChanged signal shows or hides the banner. A drop of URLs
 * goes to the host's importExternalURLs. If that import is refused, the overlay shows the
 * rejection guidance.
 */
#include "App/Shell/StudioRootView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "App/Shell/DropFeedback.h"
#include "App/Shell/ShellEditorHost.h"
#include "Editor/Library/ExternalImport.h"
#include "Localization/L10n.h"

namespace vesk {

namespace {

// An empty factory or a factory returning null still yields a blank page. This way every stage
// keeps its slot in the stack.
QWidget* page(QWidget* parent, const StudioStageViews::Factory& factory) {
    if (factory) {
        if (auto* w = factory(parent)) return w;
    }
    return new QWidget(parent);
}

} // namespace

StudioRootView::StudioRootView(ShellEditorHost& editor, StudioStageViews views, QWidget* parent)
    : QWidget(parent), editor_(editor), views_(std::move(views)) {
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    banner_ = new QLabel(this);
    banner_->setObjectName("saveFailureBanner");
    banner_->setWordWrap(true);
    // System red at 85 % under white semibold 11-point text, 12 × 6 padding.
    banner_->setStyleSheet("QLabel#saveFailureBanner { background: rgba(255, 59, 48, 217); color: white;"
                           " font-size: 11pt; font-weight: 600; padding: 6px 12px; }");
    banner_->hide();
    layout->addWidget(banner_);

    dropFeedback_ = new DropFeedback(this);
    stack_ = new QStackedWidget(this);
    // Pages are added in the StudioRootStage enumerator order (0 to 3), which lets updateStage use
    // the cast stage value as the stack index. Reordering either side breaks the mapping.
    stack_->addWidget(page(stack_, views_.openScreen));
    stack_->addWidget(page(stack_, views_.openingFolder));
    stack_->addWidget(page(stack_, views_.emptyFolder));
    // This page is a fixed container. The editor view inside it is made and removed by
    // updateStage.
    editorPage_ = new QWidget(stack_);
    auto* editorLayout = new QVBoxLayout(editorPage_);
    editorLayout->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(editorPage_);
    layout->addWidget(stack_, 1);

    connect(&editor_, &ShellEditorHost::stageInputsChanged, this, &StudioRootView::updateStage);
    connect(&editor_, &ShellEditorHost::saveFailureChanged, this, &StudioRootView::updateBanner);
    // The first call always runs because stageShownOnce_ is still false, even when the resolved
    // stage equals the default openScreen.
    updateStage();
    updateBanner();
}

QString StudioRootView::defaultSaveFailureText() {
    // Quitting asks before it drops an edit that could not be saved, so the banner
    // says that rather than promising the loss.
    return QString::fromStdString(
        L10n::tr("Your edits can't be saved — you'll be asked before quitting.", "Persistent recipe-save warning"));
}

bool StudioRootView::isBannerShown() const { return !banner_->isHidden(); }
QString StudioRootView::bannerText() const { return banner_->text(); }

void StudioRootView::updateBanner() {
    if (!editor_.recipeSaveFailed()) {
        banner_->hide();
        return;
    }
    const auto detail = editor_.recipeSaveFailureDetail();
    // A detail of "Disk full" shows as "⚠  Disk full". Without a detail, the default text follows
    // the sign.
    banner_->setText(QString::fromUtf8("\u26a0  ") +
                     (detail ? QString::fromStdString(*detail) : defaultSaveFailureText()));
    banner_->show();
}

void StudioRootView::updateStage() {
    const auto next = resolveStudioRootStage(editor_.hasFolder(), editor_.isOpeningFolder(), editor_.hasImages());
    // After the first call, input changes that resolve to the same stage do nothing, so the editor
    // view is not rebuilt needlessly.
    if (stageShownOnce_ && next == stage_) return;
    const bool wasEditor = stageShownOnce_ && stage_ == StudioRootStage::editor;
    stage_ = next;
    stageShownOnce_ = true;
    if (wasEditor && editorView_) {
        // The stage may change inside a signal of the view itself (its menu's "Folder"
        // action closes the folder), so it goes out of sight now and is deleted once
        // control is back in the event loop.
        QWidget* leaving = editorView_.data();
        editorView_.clear();
        leaving->hide();
        editorPage_->layout()->removeWidget(leaving);
        leaving->deleteLater();
    }
    if (next == StudioRootStage::editor) {
        // A fresh view is made for each entry, which is what editorViewsMade_ counts. It is held
        // by QPointer, so editorView() reads null once the view is destroyed.
        editorView_ = page(editorPage_, views_.editor);
        editorPage_->layout()->addWidget(editorView_);
        ++editorViewsMade_;
    }
    stack_->setCurrentIndex(static_cast<int>(next));
    emit stageChanged(next);
}

void StudioRootView::dragEnterEvent(QDragEnterEvent* event) {
    // Ignoring drags without URLs means neither the highlight nor a drop happens for them.
    if (!event->mimeData()->hasUrls()) return;
    event->acceptProposedAction();
    dropFeedback_->setTargeted(true);
}

void StudioRootView::dragLeaveEvent(QDragLeaveEvent* event) {
    QWidget::dragLeaveEvent(event);
    dropFeedback_->setTargeted(false);
}

void StudioRootView::dropEvent(QDropEvent* event) {
    dropFeedback_->setTargeted(false);
    if (!event->mimeData()->hasUrls()) return;
    const bool opened = editor_.importExternalURLs(event->mimeData()->urls());
    // A successful open clears any earlier rejection; a refused one shows the guidance.
    dropFeedback_->setRejection(
        opened ? std::nullopt : std::optional<QString>(QString::fromStdString(externalImportRejectionGuidance())));
    if (opened)
        event->acceptProposedAction();
    else
        event->ignore();
}

void StudioRootView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The overlay is not in the layout, so it is resized by hand to cover the whole view.
    dropFeedback_->setGeometry(rect());
}

DropFeedback& StudioRootView::dropFeedback() { return *dropFeedback_; }

} // namespace vesk
