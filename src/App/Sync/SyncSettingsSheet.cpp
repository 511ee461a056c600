/*
 * Builds the modal Sync Settings dialog and keeps every widget a view of one value, sections_. The
 * quick links and the checkboxes each compute a new section set through the syncsheet functions
 * and pass it to setSections. setSections stores it and calls refresh, which redraws ticks,
 * enabled states, the RAW notes and the Sync button. The model is asked on every refresh whether
 * the source is RAW and how many targets there are. syncNow strips the RAW settings again when
 * needed, stores the choice, runs the sync and closes the dialog.
 */
#include "App/Sync/SyncSettingsSheet.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "App/Sync/SyncSettingsSheetModel.h"
#include "Editor/Models/SyncModel.h"
#include "Localization/L10n.h"

namespace vesk {

namespace {

// Converts the localisation layer's std::string result to a QString.
QString ltr(const char* key, const char* comment) { return QString::fromStdString(L10n::tr(key, comment)); }

// Returns a copy of the font, sized in pixels rather than points, so the same numbers give the
// same size whatever the base font's point size is.
QFont sized(const QFont& base, int pixels, bool bold = false) {
    QFont f = base;
    f.setPixelSize(pixels);
    if (bold) f.setWeight(QFont::DemiBold);
    return f;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Dims a label by drawing its text in the palette's placeholder colour, so it follows the current
// theme.
void setSecondary(QLabel* label) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
    label->setPalette(p);
}

} // namespace

// sections_ is initialised from model_, which works only because model_ is declared before
// sections_ in the class; swapping those members would read a moved-from null pointer.
SyncSettingsSheet::SyncSettingsSheet(std::unique_ptr<SyncModel> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)),
      sections_(syncsheet::startingSections(model_->lastSyncSections(), model_->selectedImageIsRaw())) {
    // Blocks input to the parent window and its ancestors only, not to other top-level windows.
    setWindowModality(Qt::WindowModal);
    const QString title = ltr("Sync Settings", "Sync settings sheet title");
    setWindowTitle(title);
    setFixedWidth(440);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto* heading = new QLabel(title, this);
    heading->setFont(sized(font(), 15, true));
    column->addWidget(heading);

    explanation_ = new QLabel(this);
    explanation_->setFont(sized(font(), 11));
    explanation_->setWordWrap(true);
    setSecondary(explanation_);
    column->addWidget(explanation_);

    auto* quick = new QHBoxLayout;
    quick->setSpacing(12);
    // Makes flat, borderless buttons drawn in the palette's link colour; setAutoDefault(false)
    // keeps Enter going to the default Sync button.
    auto link = [this, quick](const char* text) {
        auto* button = new QPushButton(ltr(text, "Sync settings selection"), this);
        button->setFlat(true);
        button->setAutoDefault(false);
        button->setCursor(Qt::PointingHandCursor);
        button->setFont(sized(font(), 11));
        button->setStyleSheet("QPushButton { color: palette(link); border: none; padding: 0; }");
        quick->addWidget(button);
        return button;
    };
    all_ = link("All");
    none_ = link("None");
    lookOnly_ = link("Look only");
    quick->addStretch(1);
    column->addLayout(quick);
    // All and Look only read the source's RAW state at click time, so they never tick the RAW row
    // for a non-RAW photo.
    connect(all_, &QPushButton::clicked, this, [this] { setSections(syncsheet::allSections(sourceIsRaw())); });
    connect(none_, &QPushButton::clicked, this, [this] { setSections(syncsheet::noSections()); });
    connect(lookOnly_, &QPushButton::clicked, this,
            [this] { setSections(syncsheet::lookOnlySections(sourceIsRaw())); });

    column->addWidget(divider(this));

    const auto rows = syncsheet::rows();
    // Puts the extra row in the left column when the count is odd: 16 rows give 8 and 8, while 5
    // would give 3 and 2.
    const std::size_t firstColumn = (rows.size() + 1) / 2;
    auto* columns = new QHBoxLayout;
    columns->setSpacing(24);
    QVBoxLayout* stacks[2] = {new QVBoxLayout, new QVBoxLayout};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        auto* line = new QHBoxLayout;
        line->setSpacing(4);
        // A label is shown as written: "&" marks no shortcut key here.
        auto* box = new QCheckBox(QString::fromStdString(row.label).replace('&', "&&"), this);
        box->setFont(sized(font(), 12));
        // The accessible name keeps the single "&", because it is not parsed for shortcut keys.
        box->setAccessibleName(QString::fromStdString(row.label));
        line->addWidget(box);
        auto* note = new QLabel(ltr("Only for RAW", "RAW-only control status"), this);
        note->setFont(sized(font(), 12));
        setSecondary(note);
        line->addWidget(note);
        line->addStretch(1);
        // Both maps are keyed by the section's raw bit value; refresh looks up every key of boxes_
        // in rawNotes_ with at(), so each box needs a note.
        rawNotes_[row.section.rawValue] = note;
        boxes_[row.section.rawValue] = box;
        stacks[i < firstColumn ? 0 : 1]->addLayout(line);
        // The section is captured by value; each toggle rebuilds sections_ from the current value
        // and refreshes every box, not just this one.
        connect(box, &QCheckBox::toggled, this,
                [this, section = row.section](bool on) { setSections(syncsheet::toggled(sections_, section, on)); });
    }
    for (auto* stack : stacks) {
        stack->setSpacing(6);
        stack->addStretch(1);
        columns->addLayout(stack);
    }
    columns->addStretch(1);
    column->addLayout(columns);

    column->addWidget(divider(this));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(ltr("Cancel", "Sync settings sheet button"), this);
    cancel_->setAutoDefault(false);
    sync_ = new QPushButton(ltr("Sync", "Sync settings sheet button"), this);
    sync_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(sync_);
    column->addLayout(buttons);
    // Escape rejects the dialog as Cancel does; nothing is stored either way.
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(sync_, &QPushButton::clicked, this, &SyncSettingsSheet::syncNow);

    // Runs after all widgets exist, because refresh touches explanation_, every box and sync_.
    refresh();
}

// Returns nullptr for any section value that is not a key of boxes_, for example a combination of
// several rows.
QCheckBox* SyncSettingsSheet::checkBox(RecipeSyncSections row) const {
    auto it = boxes_.find(row.rawValue);
    return it == boxes_.end() ? nullptr : it->second;
}

SyncSettingsSheet::~SyncSettingsSheet() = default;

bool SyncSettingsSheet::sourceIsRaw() const { return model_->selectedImageIsRaw(); }

void SyncSettingsSheet::setSections(RecipeSyncSections sections) {
    sections_ = sections;
    refresh();
}

void SyncSettingsSheet::refresh() {
    const bool raw = sourceIsRaw();
    // Converted to long long to match explanation and isSyncEnabled.
    const auto targets = static_cast<long long>(model_->syncTargets().size());
    explanation_->setText(QString::fromStdString(syncsheet::explanation(targets)));
    for (const auto& [bit, box] : boxes_) {
        const RecipeSyncSections row(bit);
        const bool enabled = syncsheet::isRowEnabled(row, raw);
        // Without the blocker, setChecked would emit toggled, and that handler would call
        // setSections and refresh again from inside this loop.
        QSignalBlocker block(box);
        box->setChecked(syncsheet::isTicked(sections_, row));
        box->setEnabled(enabled);
        // The note shows exactly when its row is disabled, which isRowEnabled allows only for the
        // RAW row of a non-RAW source.
        rawNotes_.at(bit)->setVisible(!enabled);
    }
    // Tests what would actually be synced: with a non-RAW source and only the RAW row ticked, the
    // set becomes empty and Sync stays disabled.
    sync_->setEnabled(syncsheet::isSyncEnabled(syncsheet::sectionsToSync(sections_, raw), targets));
}

void SyncSettingsSheet::syncNow() {
    // Recomputed here because the source's RAW state is read fresh, so the stored choice is what
    // was actually synced.
    const RecipeSyncSections chosen = syncsheet::sectionsToSync(sections_, sourceIsRaw());
    model_->setLastSyncSections(chosen);
    model_->syncSettingsToSelection(chosen);
    // Closes the dialog with the Accepted result, after the sync call has returned.
    accept();
}

} // namespace vesk
