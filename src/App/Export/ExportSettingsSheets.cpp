/*
 * Builds the three export settings forms on one base class. The base constructor sets up a
 * fixed-width vertical layout; each subclass constructor appends rows with addTitle, addNote and
 * addRow, then calls finish, which appends the Cancel and Done buttons. Each sheet keeps its own
 * copy of its settings (quality_ or spec_), and only the user's edits change that copy. Pickers
 * and sliders are filled through showChoice and showValue, which block signals so that filling
 * never writes back. Done calls the subclass's persist and then the dismiss action; Cancel only
 * dismisses.
 */
#include "App/Export/ExportSettingsSheets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QVBoxLayout>

#include "App/Export/ExportSettingsSlider.h"
#include "App/Export/ExportSettingsValues.h"
#include "Localization/L10n.h"

namespace vesk {

namespace {

constexpr const char* kProductName = "Zavon Photo";

// Sends both arguments to L10n::tr and converts the result to QString; the second argument is the
// translator comment.
QString ltr(const char* text, const char* comment) { return QString::fromStdString(L10n::tr(text, comment)); }

// The returned widget always carries a zero-margin QVBoxLayout, so callers add children through
// group->layout().
QWidget* column(QWidget* parent, int spacing) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return box;
}

// Sizes are the layout's points, which are logical pixels here.
void dim(QLabel* label) {
    // Makes the label secondary text: 11 pixels, and the palette's own window-text colour at 60%
    // opacity, so it follows light and dark palettes.
    QFont font = label->font();
    font.setPixelSize(11);
    label->setFont(font);
    QPalette palette = label->palette();
    QColor text = palette.color(QPalette::WindowText);
    text.setAlphaF(0.6f);
    palette.setColor(QPalette::WindowText, text);
    label->setPalette(palette);
}

// Word wrap lets a long translation grow the row's height instead of pushing against the sheet's
// fixed width.
QLabel* noteLabel(const QString& text, QWidget* parent) {
    auto* note = new QLabel(text, parent);
    note->setWordWrap(true);
    dim(note);
    return note;
}

// A block of labelled pop-up pickers whose labels share one column.
QFormLayout* pickerBlock(QWidget* parent, QWidget** block) {
    *block = new QWidget(parent);
    // The new block is returned through *block and is not yet in any layout; the caller must add
    // it with addRow.
    auto* form = new QFormLayout(*block);
    form->setContentsMargins(0, 0, 0, 0);
    form->setVerticalSpacing(14);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return form;
}

// The accessible name repeats the visible label, so a screen reader announces the picker by its
// title.
QComboBox* picker(const QString& title, QFormLayout* form) {
    auto* box = new QComboBox(form->parentWidget());
    box->setAccessibleName(title);
    form->addRow(title, box);
    return box;
}

// Selects the entry whose data is `value`, without reporting it as the user's choice.
void showChoice(QComboBox* box, int value) {
    // The blocker suppresses currentIndexChanged, so the lambdas that copy a picker into the
    // sheet's copy do not run. A value with no entry makes findData return -1, which max turns
    // into the first entry; the picker then shows entry 0 while the copy keeps the unlisted value.
    const QSignalBlocker quiet(box);
    box->setCurrentIndex(std::max(0, box->findData(value)));
}

} // namespace

// --- Shared layout ------------------------------------------------------------------

ExportSettingsSheet::ExportSettingsSheet(std::shared_ptr<Preferences> preferences, std::function<void()> onDismiss,
                                         QWidget* parent)
    : QWidget(parent), preferences_(std::move(preferences)), onDismiss_(std::move(onDismiss)) {
    // Without a store the sheet falls back to an in-memory one, so preferences() can always
    // dereference preferences_.
    if (!preferences_) preferences_ = Preferences::inMemory();
    // addRow and finish cast layout() back to this QVBoxLayout, which holds only while no subclass
    // installs another layout.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);
    setFixedWidth(kWidth);
}

void ExportSettingsSheet::addTitle(const QString& title) {
    auto* label = new QLabel(title, this);
    QFont font = label->font();
    font.setBold(true);
    font.setPixelSize(13);
    label->setFont(font);
    label->setAccessibleName(title);
    addRow(label);
}

QLabel* ExportSettingsSheet::addNote(const QString& text) {
    auto* note = noteLabel(text, this);
    addRow(note);
    return note;
}

// Rows stack in call order, so the order of addTitle, addNote and addRow calls is the visual
// order.
void ExportSettingsSheet::addRow(QWidget* row) { static_cast<QVBoxLayout*>(layout())->addWidget(row); }

// Must run after every row has been added: it appends a stretch and then the buttons, and anything
// added later would land below the buttons.
void ExportSettingsSheet::finish() {
    auto* buttons = new QWidget(this);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    cancel_ = new QPushButton(ltr("Cancel", "Export settings button"), buttons);
    cancel_->setAutoDefault(false);
    done_ = new QPushButton(ltr("Done", "Export settings button"), buttons);
    done_->setDefault(true);
    row->addWidget(cancel_);
    row->addWidget(done_);
    // The stretch takes any spare height, which keeps the button row at the bottom when the window
    // is taller than the form.
    static_cast<QVBoxLayout*>(layout())->addStretch(1);
    addRow(buttons);
    connect(cancel_, &QPushButton::clicked, this, [this] { pressCancel(); });
    connect(done_, &QPushButton::clicked, this, [this] { pressDone(); });
    // Return confirms from anywhere in the form, as a default button does in a dialog.
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        // Both the main Return key and the keypad Enter are bound. WidgetWithChildrenShortcut
        // fires only while focus is inside this sheet, and clicking done_ follows the same path as
        // a pointer click.
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, done_, &QPushButton::click);
    }
}

// The store is written before the window's action runs, so anything that action triggers already
// sees the new settings.
void ExportSettingsSheet::pressDone() {
    persist();
    if (onDismiss_) onDismiss_();
}

// Writes nothing. The edited copy stays as it is until a later loadStored replaces it.
void ExportSettingsSheet::pressCancel() {
    if (onDismiss_) onDismiss_();
}

// --- Quality and size limit ---------------------------------------------------------

ExportCompressionSettingsSheet::ExportCompressionSettingsSheet(std::shared_ptr<Preferences> preferences,
                                                               std::function<void()> onDismiss, QWidget* parent)
    : ExportSettingsSheet(std::move(preferences), std::move(onDismiss), parent) {
    // The translator comment shared by the controls' texts.
    const char* c = "Compression sheet";
    addTitle(ltr("Export quality", "Compression sheet title"));
    addNote(ltr("JPEG and HEIC. TIFF is always lossless.", "Compression sheet format note"));

    auto* group = column(this, 4);
    auto* label = new QLabel(ltr("Quality", c), group);
    // The slider starts at the minimum quality, so a stored quality below that floor is drawn at
    // the slider's left end.
    slider_ = new ExportSettingsSlider(ExportCompressionSpec::minimumQuality, 1.0, group);
    slider_->setAccessibleName(ltr("Quality", c));
    label->setBuddy(slider_);
    // Starts empty; the showQuality call at the end of the constructor fills it.
    percent_ = noteLabel({}, group);
    group->layout()->addWidget(label);
    group->layout()->addWidget(slider_);
    group->layout()->addWidget(percent_);
    addRow(group);
    // Only user moves reach this callback, so quality_ changes only when the user drags or keys
    // the slider.
    slider_->onUserChange = [this](double value) {
        quality_ = value;
        showQuality();
    };

    // The checkbox state decides whether the kilobyte text is read at all; see byteLimit in
    // currentSpec.
    limit_ = new QCheckBox(ltr("Limit file size", c), this);
    addRow(limit_);

    limitRows_ = column(this, 14);
    auto* field = new QWidget(limitRows_);
    auto* fieldRow = new QHBoxLayout(field);
    fieldRow->setContentsMargins(0, 0, 0, 0);
    kilobytes_ = new QLineEdit(field);
    kilobytes_->setPlaceholderText(ltr("Maximum kilobytes", c));
    kilobytes_->setAccessibleName(ltr("Maximum kilobytes", c));
    fieldRow->addWidget(kilobytes_, 1);
    fieldRow->addWidget(new QLabel(ltr("KB", "Compression sheet unit"), field));
    limitRows_->layout()->addWidget(field);
    // The product name fills the %@ placeholder of the translated sentence.
    limitRows_->layout()->addWidget(noteLabel(
        QString::fromStdString(L10n::trf("If the limit cannot be reached, %@ writes the smallest file it can.",
                                         {std::string(kProductName)}, "Compression sheet unreachable target")),
        limitRows_));
    addRow(limitRows_);
    // The rows start hidden to match the unchecked box. From then on the toggled connection shows
    // and hides them.
    limitRows_->setVisible(false);
    connect(limit_, &QCheckBox::toggled, limitRows_, &QWidget::setVisible);
    finish();
    // At this point quality_ still holds the default quality; the first loadStored, run when the
    // sheet is shown, replaces it.
    showQuality();
}

QSlider* ExportCompressionSettingsSheet::qualitySlider() const { return slider_; }

void ExportCompressionSettingsSheet::showQuality() {
    // The label and the accessible value get the same text. For example, 0.856 becomes 85.6, which
    // rounds to 86 and reads "86%".
    const QString text = ExportSettingsValues::percentText(ExportSettingsValues::qualityPercent(quality_));
    percent_->setText(text);
    slider_->setAccessibleValueText(text);
}

void ExportCompressionSettingsSheet::loadStored() {
    // Reads the whole group from the store, replacing any unsaved edits.
    const ExportCompressionSpec stored = ExportCompressionPreferences::resolved(preferences());
    // Only the quality rule applies here, so a value below the slider's floor stays in quality_
    // while showValue draws the knob at the floor.
    quality_ = ExportCompressionPreferences::sanitizedQuality(stored.quality);
    slider_->showValue(quality_);
    showQuality();
    // An empty text means no limit and drives both the checkbox and the field. For example, a
    // stored 1500 bytes gives "2", and the box is checked.
    const std::string kilobytes = ExportSettingsValues::kilobytesText(stored.maxBytes);
    limit_->setChecked(!kilobytes.empty());
    // Visibility is set directly because setChecked emits no toggled signal when the state does
    // not change.
    limitRows_->setVisible(!kilobytes.empty());
    kilobytes_->setText(QString::fromStdString(kilobytes));
}

// byteLimit gives no limit when the box is off or the text is empty, non-numeric, at most 0, or
// too large. A checked box holding "abc" therefore stores no limit.
ExportCompressionSpec ExportCompressionSettingsSheet::currentSpec() const {
    return ExportCompressionSpec(ExportCompressionPreferences::sanitizedQuality(quality_),
                                 ExportSettingsValues::byteLimit(limit_->isChecked(), kilobytes_->text()));
}

// Only shows requested by the application reload the store. Spontaneous shows from the window
// system, such as restoring a minimized window, keep unsaved edits.
void ExportCompressionSettingsSheet::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) loadStored();
    ExportSettingsSheet::showEvent(event);
}

void ExportCompressionSettingsSheet::persist() { ExportCompressionPreferences::persist(currentSpec(), preferences()); }

// --- Long edge and sharpening -------------------------------------------------------

ExportResizeSettingsSheet::ExportResizeSettingsSheet(std::shared_ptr<Preferences> preferences,
                                                     std::function<void()> onDismiss, QWidget* parent)
    : ExportSettingsSheet(std::move(preferences), std::move(onDismiss), parent) {
    const char* c = "Resize sheet";
    addTitle(ltr("Export size", "Resize sheet title"));
    addNote(ltr("Downscaling never enlarges. Use Enlarge 2\u00d7/4\u00d7 for that.", "Resize sheet enlarge note"));
    QWidget* block = nullptr;
    QFormLayout* form = pickerBlock(this, &block);
    // Each entry stores its enum value as int data, and the change handler casts currentData back
    // to the enum.
    longEdge_ = picker(ltr("Long edge", c), form);
    for (ExportLongEdge edge : kExportLongEdges)
        longEdge_->addItem(QString::fromStdString(L10n::tr(titleKey(edge), "Resize long-edge option")),
                           static_cast<int>(edge));
    sharpen_ = picker(ltr("Sharpen for Screen", c), form);
    for (ExportScreenSharpen sharpen : kExportScreenSharpens)
        sharpen_->addItem(QString::fromStdString(L10n::tr(titleKey(sharpen), "Resize sharpen option")),
                          static_cast<int>(sharpen));
    addRow(block);
    // These connections write user choices into spec_; showChoice blocks them while the sheet
    // fills the pickers itself.
    connect(longEdge_, &QComboBox::currentIndexChanged, this,
            [this] { spec_.longEdge = static_cast<ExportLongEdge>(longEdge_->currentData().toInt()); });
    connect(sharpen_, &QComboBox::currentIndexChanged, this,
            [this] { spec_.sharpen = static_cast<ExportScreenSharpen>(sharpen_->currentData().toInt()); });
    finish();
    // spec_ is still default-constructed here, and loadStored replaces it once the sheet is shown.
    showChoice(longEdge_, static_cast<int>(spec_.longEdge));
    showChoice(sharpen_, static_cast<int>(spec_.sharpen));
}

void ExportResizeSettingsSheet::loadStored() {
    // Replaces the whole copy, dropping unsaved choices, before the pickers are redrawn from it.
    spec_ = ExportResizePreferences::resolved(preferences());
    showChoice(longEdge_, static_cast<int>(spec_.longEdge));
    showChoice(sharpen_, static_cast<int>(spec_.sharpen));
}

void ExportResizeSettingsSheet::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) loadStored();
    ExportSettingsSheet::showEvent(event);
}

void ExportResizeSettingsSheet::persist() { ExportResizePreferences::persist(spec_, preferences()); }

// --- Text watermark -----------------------------------------------------------------

ExportWatermarkSettingsSheet::ExportWatermarkSettingsSheet(std::shared_ptr<Preferences> preferences,
                                                           std::function<void()> onClose, QWidget* parent)
    : ExportSettingsSheet(std::move(preferences), std::move(onClose), parent) {
    // this-> is needed because the constructor parameter named preferences has already been moved
    // from and hides the accessor. The store is read only here.
    spec_ = ExportWatermarkPreferences::resolved(this->preferences());
    const char* c = "Watermark sheet";
    addTitle(ltr("Text watermark", "Watermark sheet title"));
    enabled_ = new QCheckBox(ltr("Enable watermark", c), this);
    // Initial states are set before the signal connections below are made, so this setup writes
    // nothing into spec_.
    enabled_->setChecked(spec_.enabled);
    addRow(enabled_);
    text_ = new QLineEdit(QString::fromStdString(spec_.text), this);
    text_->setPlaceholderText(ltr("Watermark text", c));
    text_->setAccessibleName(ltr("Watermark text", c));
    addRow(text_);
    copyright_ = new QCheckBox(ltr("Use \u00a9 from EXIF copyright", c), this);
    copyright_->setChecked(spec_.useExifCopyright);
    addRow(copyright_);
    addNote(ltr("If the file has no copyright, no watermark is written.", "Watermark sheet EXIF fallback"));

    auto* group = column(this, 4);
    auto* label = new QLabel(ltr("Opacity", c), group);
    // The opacity slider spans the full 0...1 range.
    opacity_ = new ExportSettingsSlider(0.0, 1.0, group);
    opacity_->setAccessibleName(ltr("Opacity", c));
    label->setBuddy(opacity_);
    group->layout()->addWidget(label);
    group->layout()->addWidget(opacity_);
    addRow(group);

    QWidget* block = nullptr;
    position_ = picker(ltr("Position", c), pickerBlock(this, &block));
    for (WatermarkPosition position : kWatermarkPositions)
        position_->addItem(QString::fromStdString(L10n::tr(titleKey(position), "Watermark position")),
                           static_cast<int>(position));
    addRow(block);
    finish();

    // One lambda serves both the initial display and every user change, so the accessible percent
    // always follows spec_.opacity.
    auto showOpacity = [this] {
        opacity_->setAccessibleValueText(
            ExportSettingsValues::percentText(ExportSettingsValues::opacityPercent(spec_.opacity)));
    };
    // A stored opacity of 1.4 is shown at 1, while spec_.opacity keeps 1.4 until the user moves
    // the knob.
    opacity_->showValue(ExportSettingsValues::opacityReading(spec_.opacity));
    showOpacity();
    showChoice(position_, static_cast<int>(spec_.position));
    text_->setEnabled(!spec_.useExifCopyright);

    connect(enabled_, &QCheckBox::toggled, this, [this](bool on) { spec_.enabled = on; });
    // textEdited fires only on user edits and not on setText, which matches the rule that only
    // user changes reach spec_.
    connect(text_, &QLineEdit::textEdited, this, [this](const QString& text) { spec_.text = text.toStdString(); });
    connect(copyright_, &QCheckBox::toggled, this, [this](bool on) {
        spec_.useExifCopyright = on;
        text_->setEnabled(!on);
    });
    // The callback holds its own copy of showOpacity, which outlives the constructor's local.
    opacity_->onUserChange = [this, showOpacity](double value) {
        spec_.opacity = value;
        showOpacity();
    };
    connect(position_, &QComboBox::currentIndexChanged, this,
            [this] { spec_.position = static_cast<WatermarkPosition>(position_->currentData().toInt()); });
}

QSlider* ExportWatermarkSettingsSheet::opacitySlider() const { return opacity_; }

// Writes the watermark copy as it stands; a value the user never touched is written unchanged.
void ExportWatermarkSettingsSheet::persist() { ExportWatermarkPreferences::persist(spec_, preferences()); }

} // namespace vesk
