/*
 * Builds the LUT block and keeps it in step with snapshots. The constructor lays out a heading, a
 * row group (elided file name, Remove, amount readout and slider) and a Load button. Their clicks
 * and slider writes go straight to the develop model. apply() then shows either the rows or the
 * Load button from each new snapshot. Loading goes through a replaceable chooser function, by
 * default the modal dialog here, and the chosen path is handed to the model. MiddleElidedLabel
 * paints its own text so that a long name is cut in the middle at the current width instead of
 * widening the layout.
 */
#include "App/Inspector/LUTSection.h"

#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "App/Controls/DevelopSlider.h"
#include "App/Design/Chrome.h"
#include "App/Design/FileDialogFolders.h"
#include "App/Design/Symbols.h"
#include "App/Inspector/EditorControlAccessibility.h"
#include "App/Inspector/SectionBuilders.h"
#include "Platform/Foundation/PerfLog.h"
#include "Editor/Models/DevelopModel.h"
#include "Localization/L10n.h"

namespace vesk {

namespace {

// Turns the localized std::string into the QString the widgets take.
QString lutTr(const char* key, const char* comment) { return QString::fromStdString(L10n::tr(key, comment)); }

// Sets both WindowText and ButtonText, so the same helper colours labels and buttons.
void setTextColour(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::ButtonText, c);
    w->setPalette(p);
}

} // namespace

std::optional<std::filesystem::path> chooseLUTFileWithDialog(QWidget* parent,
                                                             const std::filesystem::path& startFolder) {
    QFileDialog dialog(parent);
    // An empty start folder leaves the dialog on its default directory.
    if (!startFolder.empty()) dialog.setDirectory(QString::fromStdString(startFolder.string()));
    dialog.setFileMode(QFileDialog::ExistingFile); // one file, never a folder
    dialog.setNameFilter(lutTr("Cube LUT (*.cube)", "LUT file type"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, lutTr("Load LUT", "LUT file panel confirm button"));
    // A cancelled dialog, or an accepted one with no selection, gives nothing. Otherwise only the
    // first selected file is returned.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return std::filesystem::path(files.front().toStdString());
}

// --- Middle-elided label --------------------------------------------------------------

MiddleElidedLabel::MiddleElidedLabel(QWidget* parent) : QWidget(parent) {
    // The ignored horizontal policy lets the layout give this widget less than its size hint. The
    // text is then elided instead of widening the column.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void MiddleElidedLabel::setText(const QString& text) {
    // Unchanged text returns early, with no relayout or repaint.
    if (text == text_) return;
    text_ = text;
    // The full text stays available through the accessible name and the tooltip even when the
    // painted text is cut.
    setAccessibleName(text);
    setToolTip(text);
    updateGeometry();
    update();
}

// Elides against the current width. A name wider than the widget keeps its start and end and loses
// its middle.
QString MiddleElidedLabel::shownText() const { return fontMetrics().elidedText(text_, Qt::ElideMiddle, width()); }

QSize MiddleElidedLabel::sizeHint() const {
    // The hint is the full text's width, so the label asks for all of it and shrinks only when the
    // layout has less room.
    return QSize(fontMetrics().horizontalAdvance(text_), fontMetrics().height());
}

// Never narrower than 20 pixels, so at least a fragment with the ellipsis can show.
QSize MiddleElidedLabel::minimumSizeHint() const { return QSize(20, fontMetrics().height()); }

void MiddleElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(font());
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shownText());
}

// --- The section ------------------------------------------------------------------------

LUTSection::LUTSection(DevelopModel& develop, LUTFileChooser chooser, QWidget* parent)
    : QWidget(parent), develop_(develop), chooser_(std::move(chooser)) {
    setObjectName(QStringLiteral("lutSection"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);

    auto* heading = new QLabel(lutTr("LOOK (LUT)", "LUT section heading"), this);
    heading->setObjectName(QStringLiteral("lutHeading"));
    heading->setFont(inspectorFont(font(), 10, QFont::DemiBold));
    setTextColour(heading, chromeToneColor(ChromeTone::supportingText, false));
    stack->addWidget(heading);

    // White at 75 percent opacity, shared by the name and the amount label.
    const QColor text75 = QColor::fromRgbF(1, 1, 1, 0.75f);
    rows_ = new QWidget(this);
    rows_->setObjectName(QStringLiteral("lutRows"));
    auto* rowsLayout = new QVBoxLayout(rows_);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(8);

    auto* nameRow = new QHBoxLayout;
    nameRow->setContentsMargins(0, 0, 0, 0);
    name_ = new MiddleElidedLabel(rows_);
    name_->setObjectName(QStringLiteral("lutName"));
    name_->setFont(inspectorFont(font(), 11));
    setTextColour(name_, text75);
    nameRow->addWidget(name_, 1, Qt::AlignVCenter);
    remove_ = new QToolButton(rows_);
    remove_->setObjectName(QStringLiteral("lutRemove"));
    remove_->setAutoRaise(true);
    remove_->setText(lutTr("Remove", "Remove LUT button"));
    remove_->setFont(inspectorFont(font(), 11));
    // Remove only asks the model. The rows hide when the next snapshot without a LUT reaches
    // apply().
    connect(remove_, &QToolButton::clicked, this, [this] { develop_.removeLUT(); });
    nameRow->addWidget(remove_, 0, Qt::AlignVCenter);
    rowsLayout->addLayout(nameRow);

    auto* amountGroup = new QVBoxLayout;
    amountGroup->setContentsMargins(0, 0, 0, 0);
    amountGroup->setSpacing(1);
    auto* amountRow = new QHBoxLayout;
    amountRow->setContentsMargins(0, 0, 0, 0);
    auto* amountLabel = new QLabel(lutTr("Amount", "LUT amount label"), rows_);
    amountLabel->setFont(inspectorFont(font(), 11));
    setTextColour(amountLabel, text75);
    amountRow->addWidget(amountLabel);
    amountRow->addStretch(1);
    amountText_ = new QLabel(rows_);
    amountText_->setObjectName(QStringLiteral("lutAmount"));
    amountText_->setFont(inspectorFont(QFontDatabase::systemFont(QFontDatabase::FixedFont), 10));
    setTextColour(amountText_, chromeToneColor(ChromeTone::supportingText, false));
    amountRow->addWidget(amountText_);
    amountGroup->addLayout(amountRow);
    slider_ = new DevelopSlider(1, 0, 1, lutTr("Amount", "LUT amount label"), rows_);
    slider_->setObjectName(QStringLiteral("lutAmountSlider"));
    // Each change is one edit; the recipe editor merges a drag into one undo step.
    connect(slider_, &DevelopSlider::valueWritten, this, [this](double v) { develop_.setLUTAmount(v); });
    // A double-click sets the amount back to 1 through the same model call as a slider write.
    resetOnDoubleClick(slider_, [this] { develop_.setLUTAmount(1); });
    amountGroup->addWidget(slider_);
    rowsLayout->addLayout(amountGroup);
    stack->addWidget(rows_);

    load_ = new QPushButton(lutTr("Load .cube LUT…", "Load LUT button"), this);
    load_->setObjectName(QStringLiteral("lutLoad"));
    load_->setIcon(symbolIcon("camera.filters", chromeToneColor(ChromeTone::icon, false)));
    connect(load_, &QPushButton::clicked, this, [this] { loadLUT(); });
    // The accessibility action runs the same loadLUT() as a click.
    setDetailEditorAccessibility(load_, DetailEditorAccessibility::loadLUT(), [this] { loadLUT(); });
    auto* loadRow = new QHBoxLayout;
    loadRow->setContentsMargins(0, 0, 0, 0);
    loadRow->addWidget(load_);
    loadRow->addStretch(1);
    stack->addLayout(loadRow);
}

void LUTSection::loadLUT() {
    // An empty chooser function makes loading do nothing.
    if (!chooser_) return;
    const std::optional<std::filesystem::path> photoFolder = develop_.photoFolder();
    // The dialog is parented to the top-level window, and its start folder is derived from the
    // photo's folder, which may be absent.
    const std::optional<std::filesystem::path> file = chooser_(window(), fileDialogStartFolder(photoFolder));
    if (!file) return;
    develop_.loadLUT(*file); // read and checked on the editor's file queue
}

void LUTSection::apply(const LUTSnapshot& snapshot) {
    // The first call always runs, even when the snapshot equals the default-constructed last_.
    // This way the initial visibility and texts get set.
    if (applied_ && snapshot == last_) return;
    applied_ = true;
    last_ = snapshot;
    PerfLog::count("LUTSection.body");
    const bool has = snapshot.lut.has_value();
    // Visibility changes only when it differs. The rows show, and the Load button hides, exactly
    // when a LUT is present.
    if (rows_->isHidden() == has) rows_->setVisible(has);
    if (load_->isHidden() != has) load_->setVisible(!has);
    // Without a LUT the hidden rows keep their old texts and slider value until a LUT arrives
    // again.
    if (!has) return;
    // Shows only the final path component. A path ending in "looks/film.cube" shows "film.cube".
    name_->setText(QString::fromStdString(std::filesystem::path(snapshot.lut->path).filename().string()));
    amountText_->setText(formatSliderValue(snapshot.lut->amount));
    slider_->setValue(snapshot.lut->amount);
}

} // namespace vesk
