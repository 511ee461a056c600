/*
 * Builds and refreshes the Enhance card: the export enlargement factor and method, the
 * noise-reduction and deblur sliders with their method pickers, and a fold-out list of optional
 * model packages with install and reveal buttons. Controls write through DevelopModel setters;
 * apply() stores the latest EnhanceSnapshot and evaluate() redraws every control from it with
 * signals blocked, so a redraw does not write back. Model presence is read from disk on each
 * evaluate. An install runs on a background worker; requestInstall, handleModelImport and the
 * worker's callback share pending_, installing_ and feedbackText_, and a success bumps
 * modelStateRevision_ so the next apply redraws even with an unchanged snapshot.
 */
#include "App/Inspector/EnhanceSection.h"

#include <cmath>

#include <QButtonGroup>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include "App/Controls/DevelopSlider.h"
#include "App/Design/Chrome.h"
#include "App/Design/Symbols.h"
#include "App/Inspector/SectionBuilders.h"
#include "App/Library/FileManagerReveal.h"
#include "Editor/Models/DevelopModel.h"
#include "Engine/Models/ModelStoreFacade.h"
#include "Localization/L10n.h"
#include "Platform/Foundation/PerfLog.h"

namespace vesk {

namespace {

using models::Model;
namespace ModelStore = models::ModelStore;

QString q(const std::string& s) { return QString::fromStdString(s); }
QString ltr(const char* key, const char* comment = "") { return q(L10n::tr(key, comment)); }

// Factors of the three enlarge segments, in order: Off is 1, then 2 and 4; they are matched
// exactly against the stored factor, so a factor of 3 checks no segment.
constexpr double kFactors[3] = {1, 2, 4};
// Sliders run from 0 to 1000 and map to amounts from 0 to 1; a position of 250 is an amount of
// 0.25.
constexpr int kSliderSteps = 1000;

// Real-ESRGAN takes row 0 and every other model takes row 1 of the two-entry row arrays.
int rowIndex(Model m) { return m == Model::realESRGAN ? 0 : 1; }

// Both text roles are set, so the colour reaches label text and button text alike.
void setColour(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::ButtonText, c);
    w->setPalette(p);
}

QLabel* wrapping(QWidget* parent, double pixels, const QColor& colour, QFont::Weight weight = QFont::Normal) {
    auto* label = sectionLabel(parent, pixels, weight, colour);
    label->setWordWrap(true);
    return label;
}

QColor supporting() { return chromeToneColor(ChromeTone::supportingText, false); }
// White at the given alpha, used for the card's text tiers, e.g. 0.75 for control names.
QColor white(double opacity) { return QColor::fromRgbF(1, 1, 1, float(opacity)); }

// A row of checkable buttons drawn as a segmented picker. Not an exclusive group: a
// stored value that is none of the segments selects none.
QWidget* segmented(QWidget* parent, const QString& title, const std::vector<QString>& labels,
                   std::vector<QAbstractButton*>& buttons) {
    auto* picker = new QWidget(parent);
    picker->setAccessibleName(title);
    auto* row = new QHBoxLayout(picker);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (const QString& label : labels) {
        auto* b = new QPushButton(label, picker);
        b->setCheckable(true);
        // The segment font derives from the parent's font at 11 pixels.
        b->setFont(inspectorFont(parent->font(), 11));
        b->setAutoDefault(false);
        // The chosen segment stands out; an unchosen one is flat.
        b->setStyleSheet(QStringLiteral("QPushButton { background: rgba(255,255,255,0.05); color: rgba(255,255,255,0.8);"
                                        " border: 1px solid rgba(255,255,255,0.15); padding: 3px; }"
                                        "QPushButton:checked { background: rgba(255,255,255,0.22); color: white; }"));
        row->addWidget(b, 1);
        buttons.push_back(b);
    }
    return picker;
}

// A button already in the wanted state is left alone; otherwise signals are blocked so a redraw
// does not emit toggled back into the model.
void check(QAbstractButton* b, bool on) {
    if (b->isChecked() == on) return;
    const QSignalBlocker block(b);
    b->setChecked(on);
}

// Builds the name-and-readout line above a control and hands the readout label back through
// `readout`. Double-clicking the name runs `reset` only when one is given; the enlarge row passes
// none.
QHBoxLayout* headerRow(QWidget* parent, const QString& label, QLabel*& readout, const ResetAction& reset) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    auto* name = sectionLabel(parent, 11, QFont::Normal, white(0.75));
    name->setText(label);
    if (reset) resetOnDoubleClick(name, reset);
    row->addWidget(name);
    row->addStretch(1);
    readout = sectionLabel(parent, 10, QFont::Normal, supporting());
    // The readout uses the system fixed-width font, so changing digits keep their width.
    readout->setFont(inspectorFont(QFontDatabase::systemFont(QFontDatabase::FixedFont), 10));
    row->addWidget(readout);
    return row;
}

QSlider* unitSlider(QWidget* parent, const QString& accessibleName) {
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setRange(0, kSliderSteps);
    s->setAccessibleName(accessibleName);
    passWheelUnlessFocused(s);
    return s;
}

void setSlider(QSlider* s, double v) {
    const int position = int(std::lround(std::clamp(std::isfinite(v) ? v : 0.0, 0.0, 1.0) * kSliderSteps));
    if (s->value() == position) return;
    const QSignalBlocker block(s);
    s->setValue(position);
}

} // namespace

// Cancel gives cancelled; acceptance gives chosen with the first selected folder, or with an empty
// path when nothing was selected. This chooser never reports failed.
ModelFolderChoice chooseModelFolderWithDialog(QWidget* parent, Model model) {
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setWindowTitle(q(L10n::trf("Choose the local %@ folder",
                                      {std::string(ModelStore::modelNames(model).packageFileName)})));
    if (dialog.exec() != QDialog::Accepted) return {ModelFolderChoice::Kind::cancelled, {}};
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return {ModelFolderChoice::Kind::chosen, {}};
    return {ModelFolderChoice::Kind::chosen, std::filesystem::path(chosen.front().toStdString())};
}

EnhanceSection::EnhanceSection(DevelopModel& develop, MainQueue& queue, ModelFolderChooser chooser,
                               QWidget* parent)
    : QWidget(parent), develop_(develop), queue_(queue), chooser_(std::move(chooser)) {
    setObjectName(QStringLiteral("enhanceSection"));
    // revealModelsFolder calls through this member; the default hands the folder to the file
    // manager.
    reveal_ = [](const std::filesystem::path& folder) { FileManagerReveal().reveal(folder); };

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new AdjustmentSectionCard(ltr("Enhance", "Adjustment section title"), {}, this);
    outer->addWidget(card);
    QVBoxLayout* body = card->body();
    // The reset lambdas below capture the model by reference, so it must outlive the section.
    DevelopModel& e = develop_;

    auto* intro = wrapping(card, 10, supporting());
    intro->setText(ltr("Use these for a larger export or less grain. Light and Color above set the look.",
                       "Enhance section intro"));
    body->addWidget(intro);

    const auto group = [&](const QString& title) {
        auto* box = new QVBoxLayout;
        box->setContentsMargins(0, 2, 0, 0);
        box->setSpacing(5);
        auto* t = sectionLabel(card, 10, QFont::DemiBold, supporting());
        t->setText(title);
        box->addWidget(t);
        body->addLayout(box);
        return box;
    };
    const auto hint = [&](QVBoxLayout* box, const QString& text) {
        auto* h = wrapping(card, 9, supporting());
        h->setText(text);
        box->addWidget(h);
        return h;
    };

    // Larger export.
    QVBoxLayout* enlarge = group(ltr("Larger export", "Enhance enlarge group"));
    enlarge->addLayout(headerRow(card, ltr("Enlarge", "Export enlargement control"), enlargeReadout_, {}));
    std::vector<QAbstractButton*> factors;
    auto* factorPicker = segmented(card, ltr("Enlarge", "Export enlargement picker"),
                                   {ltr("Off", "Disabled option"), ltr("2×"), ltr("4×")}, factors);
    factorPicker->setObjectName(QStringLiteral("enlargePicker"));
    for (int i = 0; i < 3; ++i) {
        factorButtons_[i] = factors[i];
        connect(factors[i], &QAbstractButton::clicked, this, [this, i] {
            // Clicking toggled the button, so its check is put back to what snapshot_ holds;
            // clicking the checked segment would otherwise uncheck it. The new factor shows once
            // the model's change returns through apply.
            check(factorButtons_[i], snapshot_.upscale.factor == kFactors[i]); // the commit decides
            develop_.setUpscaleFactor(kFactors[i]);
        });
    }
    enlarge->addWidget(factorPicker);
    std::vector<QAbstractButton*> upscaleMethods;
    upscaleMethods_ = segmented(card, ltr("Method", "Upscale processing method picker"),
                                {ltr("Lanczos"), QStringLiteral("Real-ESRGAN")}, upscaleMethods);
    upscaleMethods_->setObjectName(QStringLiteral("upscaleMethodPicker"));
    upscaleMethods_->setAccessibleName(ltr("Upscale processing request", "Upscale method accessibility label"));
    for (int i = 0; i < 2; ++i) {
        upscaleMethodButtons_[i] = upscaleMethods[i];
        const UpscaleMethod m = i == 0 ? UpscaleMethod::fast : UpscaleMethod::ai;
        connect(upscaleMethods[i], &QAbstractButton::clicked, this, [this, m] {
            develop_.setUpscaleMethod(m);
            // evaluate redraws from snapshot_, which still holds the previous method, so the
            // picker shows the stored choice until the change arrives through apply.
            evaluate();
        });
    }
    enlarge->addWidget(upscaleMethods_);
    hint(enlarge, ltr("Makes the file bigger when you export. You will not see this in the preview.",
                      "Enhance enlarge hint"));
    upscaleCaption_ = hint(enlarge, {});
    upscaleCaption_->setObjectName(QStringLiteral("upscaleCaption"));

    // Less grain.
    QVBoxLayout* grain = group(ltr("Less grain", "Enhance noise group"));
    grain->addLayout(headerRow(card, ltr("Reduce Noise", "Noise reduction control"), noiseReadout_,
                               [&e] { e.setDenoiseAmount(0); }));
    noiseSlider_ = unitSlider(card, ltr("Reduce Noise", "Noise reduction control"));
    noiseSlider_->setObjectName(QStringLiteral("noiseSlider"));
    // valueChanged fires for drags, clicks and keys; refreshes go through setSlider, which blocks
    // it.
    connect(noiseSlider_, &QSlider::valueChanged, this,
            [this](int v) { develop_.setDenoiseAmount(double(v) / kSliderSteps); });
    resetOnDoubleClick(noiseSlider_, [&e] { e.setDenoiseAmount(0); });
    // evaluate dims this effect to 0.45 when the photo is not RAW.
    noiseSlider_->setGraphicsEffect(new QGraphicsOpacityEffect(noiseSlider_));
    grain->addWidget(noiseSlider_);
    noiseHint_ = hint(grain, {});

    // Recover softness.
    QVBoxLayout* soft = group(ltr("Recover softness", "Enhance deblur group"));
    soft->addLayout(
        headerRow(card, ltr("Deblur", "Deblur control"), deblurReadout_, [&e] { e.setDeblurStrength(0); }));
    deblurSlider_ = unitSlider(card, ltr("Deblur", "Deblur control"));
    deblurSlider_->setObjectName(QStringLiteral("deblurSlider"));
    connect(deblurSlider_, &QSlider::valueChanged, this,
            [this](int v) { develop_.setDeblurStrength(double(v) / kSliderSteps); });
    resetOnDoubleClick(deblurSlider_, [&e] { e.setDeblurStrength(0); });
    soft->addWidget(deblurSlider_);
    std::vector<QAbstractButton*> deblurMethods;
    deblurMethods_ = segmented(card, ltr("Deblur method", "Deblur method picker"),
                               {QStringLiteral("Deblur-Lite"), QStringLiteral("Restormer")}, deblurMethods);
    deblurMethods_->setObjectName(QStringLiteral("deblurMethodPicker"));
    deblurMethods_->setAccessibleName(ltr("Deblur processing request", "Deblur method accessibility label"));
    for (int i = 0; i < 2; ++i) {
        deblurMethodButtons_[i] = deblurMethods[i];
        const DeblurMethod m = i == 0 ? DeblurMethod::deblurLite : DeblurMethod::ai;
        connect(deblurMethods[i], &QAbstractButton::clicked, this, [this, m] {
            develop_.setDeblurMethod(m);
            evaluate();
        });
    }
    soft->addWidget(deblurMethods_);
    hint(soft, ltr("Recovers slight softness. Applied when you export.", "Enhance deblur hint"));
    deblurCaption_ = hint(soft, {});
    deblurCaption_->setObjectName(QStringLiteral("deblurCaption"));

    // Optional models.
    body->addSpacing(4);
    disclosure_ = new QToolButton(card);
    disclosure_->setObjectName(QStringLiteral("optionalModels"));
    disclosure_->setText(ltr("Optional models", "Enhance models group"));
    disclosure_->setCheckable(true);
    disclosure_->setAutoRaise(true);
    disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure_->setArrowType(Qt::RightArrow);
    disclosure_->setFont(inspectorFont(font(), 10, QFont::DemiBold));
    setColour(disclosure_, supporting());
    body->addWidget(disclosure_);
    modelsBody_ = new QWidget(card);
    auto* models = new QVBoxLayout(modelsBody_);
    models->setContentsMargins(0, 4, 0, 0);
    models->setSpacing(6);
    guidance_ = wrapping(modelsBody_, 10, white(0.62));
    models->addWidget(guidance_);
    // One row per model in kAllModels, placed by rowIndex, so the rows follow that mapping rather
    // than the list order.
    for (Model m : ModelStore::kAllModels) {
        const int i = rowIndex(m);
        auto* row = new QVBoxLayout;
        row->setSpacing(3);
        rowStatus_[i] = wrapping(modelsBody_, 10, white(0.68));
        rowExpected_[i] = wrapping(modelsBody_, 9, supporting());
        rowExpected_[i]->setFont(inspectorFont(QFontDatabase::systemFont(QFontDatabase::FixedFont), 9));
        rowButton_[i] = new QPushButton(modelsBody_);
        // The object name is the model's raw value followed by Install.
        rowButton_[i]->setObjectName(QString::fromUtf8(ModelStore::modelNames(m).rawValue.data(),
                                                       int(ModelStore::modelNames(m).rawValue.size())) +
                                     QStringLiteral("Install"));
        rowButton_[i]->setIcon(symbolIcon("folder.badge.plus", chromeToneColor(ChromeTone::icon, false)));
        connect(rowButton_[i], &QPushButton::clicked, this, [this, m] { requestInstall(m); });
        row->addWidget(rowStatus_[i]);
        row->addWidget(rowExpected_[i]);
        auto* buttonRow = new QHBoxLayout;
        buttonRow->addWidget(rowButton_[i]);
        buttonRow->addStretch(1);
        row->addLayout(buttonRow);
        models->addLayout(row);
    }
    progress_ = new QWidget(modelsBody_);
    progress_->setObjectName(QStringLiteral("installProgress"));
    auto* progressRow = new QHBoxLayout(progress_);
    progressRow->setContentsMargins(0, 0, 0, 0);
    progressRow->setSpacing(5);
    auto* bar = new QProgressBar(progress_);
    bar->setRange(0, 0); // indeterminate
    bar->setMaximumWidth(60);
    bar->setTextVisible(false);
    progressRow->addWidget(bar);
    progressText_ = wrapping(progress_, 10, white(0.68));
    progressRow->addWidget(progressText_, 1);
    progress_->hide();
    models->addWidget(progress_);
    feedback_ = wrapping(modelsBody_, 10, white(0.68));
    feedback_->setObjectName(QStringLiteral("installFeedback"));
    feedback_->hide();
    models->addWidget(feedback_);
    reveal__ = new QPushButton(ltr("Reveal Models Folder", "Reveal processing models folder button"), modelsBody_);
    reveal__->setObjectName(QStringLiteral("revealModels"));
    reveal__->setIcon(symbolIcon("folder", chromeToneColor(ChromeTone::icon, false)));
    reveal__->setToolTip(ltr("Opens the local optional-model folder in the file manager",
                             "Processing models folder tooltip"));
    connect(reveal__, &QPushButton::clicked, this, [this] { revealModelsFolder(); });
    auto* revealRow = new QHBoxLayout;
    revealRow->addWidget(reveal__);
    revealRow->addStretch(1);
    models->addLayout(revealRow);
    modelsBody_->hide();
    body->addWidget(modelsBody_);
    // The models body is hidden at build time and shown only while the disclosure is checked.
    connect(disclosure_, &QToolButton::toggled, this, [this](bool open) {
        disclosure_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        modelsBody_->setVisible(open);
    });
}

QPushButton* EnhanceSection::installButton(Model model) const { return rowButton_[rowIndex(model)]; }
QLabel* EnhanceSection::rowStatus(Model model) const { return rowStatus_[rowIndex(model)]; }

void EnhanceSection::apply(const EnhanceSnapshot& snapshot) {
    // Skips only when a snapshot was applied before, the new one is equal and no install has
    // finished since the last evaluate.
    if (applied_ && snapshot == snapshot_ && evaluatedRevision_ == modelStateRevision_) return;
    applied_ = true;
    snapshot_ = snapshot;
    evaluate();
}

void EnhanceSection::evaluate() {
    PerfLog::count("EnhanceSection.body");
    // Recorded first, so apply can tell whether an install finished after this redraw.
    evaluatedRevision_ = modelStateRevision_;
    const EnhanceSnapshot& s = snapshot_;
    // Read from disk every time: a package added or removed elsewhere shows up here.
    const bool esrgan = ModelStore::hasRealESRGAN(), restormer = ModelStore::hasRestormer();
    // The captions combine the snapshot's settings, the last processing report and which packages
    // are present.
    const auto captions = EnhanceProcessingCaptions::make(s.upscale, s.deblur, s.report, esrgan, restormer);

    // The readout shows only for a finite factor above 1 with an output label; Off (1) or NaN
    // leaves it blank.
    const bool enlarged = std::isfinite(s.upscale.factor) && s.upscale.factor > 1;
    enlargeReadout_->setText(enlarged && s.upscaleOutputLabel ? q(L10n::trf("→ %@", {*s.upscaleOutputLabel}))
                                                              : QString());
    for (int i = 0; i < 3; ++i) check(factorButtons_[i], s.upscale.factor == kFactors[i]);
    upscaleMethods_->setVisible(captions.showsUpscaleMethodPicker);
    upscaleMethods_->setAccessibleDescription(q(captions.upscaleAccessibilityValue));
    check(upscaleMethodButtons_[0], s.upscale.method == UpscaleMethod::fast);
    check(upscaleMethodButtons_[1], s.upscale.method == UpscaleMethod::ai);
    upscaleCaption_->setText(q(captions.upscaleCaption));
    upscaleCaption_->setAccessibleName(q(captions.upscaleAccessibilityValue));

    noiseReadout_->setText(formatSliderValue(s.denoiseAmount));
    setSlider(noiseSlider_, s.denoiseAmount);
    noiseSlider_->setEnabled(s.isRaw);
    // The cast relies on the opacity effect attached in the constructor.
    static_cast<QGraphicsOpacityEffect*>(noiseSlider_->graphicsEffect())->setOpacity(s.isRaw ? 1.0 : 0.45);
    noiseHint_->setText(s.isRaw ? ltr("Smooths grain on the whole photo. Best judged at 1:1 (loupe).",
                                      "Enhance noise hint")
                                : ltr("Only available for RAW images", "RAW-only control status"));

    deblurReadout_->setText(formatSliderValue(s.deblur.strength));
    setSlider(deblurSlider_, s.deblur.strength);
    deblurMethods_->setVisible(captions.showsDeblurMethodPicker);
    deblurMethods_->setAccessibleDescription(q(captions.deblurAccessibilityValue));
    // Any method other than ai checks the Deblur-Lite segment, so exactly one deblur segment is
    // always checked, unlike the factor picker.
    check(deblurMethodButtons_[0], s.deblur.method != DeblurMethod::ai);
    check(deblurMethodButtons_[1], s.deblur.method == DeblurMethod::ai);
    deblurCaption_->setText(q(captions.deblurCaption));
    deblurCaption_->setAccessibleName(q(captions.deblurAccessibilityValue));

    const auto presentation = ModelInstallationPresentation::make(esrgan, restormer);
    guidance_->setText(q(presentation.guidance));
    for (const auto& row : presentation.rows) {
        const int i = rowIndex(row.model);
        rowStatus_[i]->setText(q(row.status));
        rowStatus_[i]->setAccessibleName(q(row.status));
        rowExpected_[i]->setText(q(row.expectedFile));
        rowButton_[i]->setText(q(row.actionLabel));
        rowButton_[i]->setToolTip(q(row.actionHelp));
        rowButton_[i]->setAccessibleName(q(row.actionAccessibilityLabel));
        rowButton_[i]->setAccessibleDescription(q(row.actionAccessibilityValue));
        // Install buttons stay disabled while an install runs; requestInstall refuses then as
        // well.
        rowButton_[i]->setEnabled(!installing_);
    }
    // The progress row is shown exactly while installing_ holds a model.
    progress_->setVisible(installing_.has_value());
    if (installing_)
        progressText_->setText(q(L10n::trf("Installing %@…",
                                           {std::string(ModelStore::modelNames(*installing_).displayName)},
                                           "Local model package installation progress")));
    // Feedback stays on screen until an install starts or another result replaces it.
    feedback_->setVisible(feedbackText_.has_value());
    if (feedbackText_) {
        feedback_->setText(q(*feedbackText_));
        feedback_->setAccessibleName(q(*feedbackText_));
    }
}

void EnhanceSection::requestInstall(Model model) {
    // Ignored while an install runs or without a chooser. The chooser runs at once and its result
    // goes straight to handleModelImport.
    if (installing_ || !chooser_) return;
    pending_ = model;
    handleModelImport(chooser_(window(), model));
}

void EnhanceSection::setInstallFeedback(std::optional<std::string> text) { feedbackText_ = std::move(text); }

void EnhanceSection::handleModelImport(const ModelFolderChoice& choice) {
    // pending_ is consumed first, so a call with no request pending does nothing.
    if (!pending_) return;
    const Model model = *pending_;
    pending_.reset();
    switch (choice.kind) {
    case ModelFolderChoice::Kind::cancelled: return;
    case ModelFolderChoice::Kind::failed:
        // A failed choice records a file-selection failure for the model and redraws without
        // starting an install.
        setInstallFeedback(ModelInstallationPresentation::failureMessage(
            model, {ModelInstallationFailureKind::fileSelectionFailed, {}}));
        evaluate();
        return;
    case ModelFolderChoice::Kind::chosen: break;
    }
    // Accepted with nothing selected: no install starts and no feedback changes.
    if (choice.folder.empty()) return;
    // Set before evaluate, so the progress row appears and the install buttons disable at once;
    // earlier feedback is cleared.
    installing_ = model;
    setInstallFeedback(std::nullopt);
    evaluate();
    // The guarded pointer lets the callback find out whether the section has been destroyed.
    QPointer<EnhanceSection> self(this);
    install_ = ModelInstallationWorker::installInBackground(
        queue_, choice.folder.string(), model, [self, model](const ModelInstallationWorker::Outcome& outcome) {
            if (!self) return; // the section is gone: the result is dropped with it
            // Cleared on success and on failure alike, which re-enables the install buttons on the
            // next evaluate.
            self->installing_.reset();
            if (outcome.success) {
                // Only a success bumps the revision, so the next apply redraws and re-reads
                // package presence even with the same snapshot.
                ++self->modelStateRevision_;
                self->setInstallFeedback(ModelInstallationPresentation::successMessage(model, *outcome.success));
            } else {
                self->setInstallFeedback(ModelInstallationPresentation::failureMessage(model, outcome.failure));
            }
            self->evaluate();
        });
}

void EnhanceSection::revealModelsFolder() {
    std::string folder;
    try {
        // The folder is prepared before it is revealed; an exception from that step ends the
        // reveal.
        folder = ModelStore::prepareModelsDirectoryForReveal();
    } catch (...) {
        return; // not a folder we can show: nothing happens
    }
    // A reveal_ that was cleared leaves the button with no effect.
    if (reveal_) reveal_(folder);
}

} // namespace vesk
