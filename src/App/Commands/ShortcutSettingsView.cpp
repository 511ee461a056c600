/*
 * Implements the shortcut recorder field and the Shortcuts settings tab. The recorder talks to its
 * owner only through its Actions callbacks: gaining focus begins recording, the next usable key
 * press produces either a chord or an unbindable report, and losing focus ends recording. The view
 * builds one row per command and wires each row's recorder and Reset button to assign and
 * resetOne. It keeps per-command messages in conflictByID_ and the header message in headerText_,
 * and redraw repaints every row from the resolver and from these two stores. saveFailed_ is
 * cleared before each resolver call and set by the saveFailed signal. takeSaveFailure reads the
 * flag afterwards, so a failure is reported only for the change that caused it.
 */
#include "App/Commands/ShortcutSettingsView.h"

#include <utility>

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "App/Commands/ChordKeys.h"
#include "Localization/L10n.h"
#include "Platform/Foundation/PerfLog.h"

namespace vesk {

namespace {

// Turns the localizer's std::string result into a QString.
QString settingsUi(const char* key, const char* comment) { return QString::fromStdString(L10n::tr(key, comment)); }

// Keys that only modify or lock. Pressing one of them alone makes no chord, so recording goes on.
bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_Mode_switch:
        return true;
    default:
        return false;
    }
}

// A message in small red text, hidden until there is one.
QLabel* messageLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setStyleSheet("color: #d8453b;");
    QFont small = label->font();
    // 85% of the inherited point size, e.g. 10 pt becomes 8.5 pt.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    label->setFont(small);
    label->setWordWrap(true);
    label->hide();
    return label;
}

} // namespace

// --- the recorder ---------------------------------------------------------------------

ShortcutRecorderField::ShortcutRecorderField(Actions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
    // Click focus only: Tab never moves focus into the field, so moving through the window with
    // Tab never starts recording.
    setFocusPolicy(Qt::ClickFocus);
    // Fixed at the 120 × 22 sizeHint.
    setFixedSize(sizeHint());
    // With input methods off, presses arrive as plain key events and are not composed into text.
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

// Stores the chord text and repaints. The text shows only when not recording, through shownText.
void ShortcutRecorderField::refresh(const QString& display) {
    displayedChord_ = display;
    update();
}

QString ShortcutRecorderField::shownText() const {
    return isRecording() ? settingsUi("Type a shortcut", "Shortcut recorder prompt") : displayedChord_;
}

bool ShortcutRecorderField::event(QEvent* event) {
    // Taken here, before QWidget::event: it would use Tab for focus traversal, and a
    // menu or window shortcut would take its chord before any key press arrives.
    if (isRecording()) {
        // Accepting ShortcutOverride makes Qt deliver the chord to this widget as a KeyPress
        // instead of firing a shortcut.
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        if (event->type() == QEvent::KeyPress) return handleKeyPress(static_cast<QKeyEvent*>(event));
    }
    return QWidget::event(event);
}

bool ShortcutRecorderField::handleKeyPress(QKeyEvent* event) {
    // Every press is accepted, so none of them propagates to the parent widgets.
    event->accept();
    // A held key is captured once; recording goes on.
    if (event->isAutoRepeat()) return true;
    // A modifier pressed alone forms no chord yet: keep recording.
    if (isModifierKey(event->key())) return true;
    // Escape calls neither callback; it only ends recording through the focus loss below.
    if (event->key() != Qt::Key_Escape) {
        // An empty result means the stroke forms no chord, e.g. Return, which strokeFromKeyEvent
        // maps to no key.
        const auto chord = chordFromStroke(strokeFromKeyEvent(*event));
        if (chord) {
            if (actions_.onCapture) actions_.onCapture(*chord);
        } else if (actions_.onUnbindable) {
            actions_.onUnbindable(KeymapConflict::unbindable());
        }
    }
    // Giving up focus ends recording: isRecording turns false, so the chord text shows again, and
    // focusOutEvent calls onCancel, after a capture as well.
    if (hasFocus()) clearFocus();
    return true;
}

void ShortcutRecorderField::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // Runs each time the field gains focus; the view uses it to clear the row's message.
    if (actions_.onBegin) actions_.onBegin();
    update();
}

void ShortcutRecorderField::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // Runs whenever recording ends, whether by a capture, by Escape or by focus moving elsewhere.
    if (actions_.onCancel) actions_.onCancel();
    update();
}

void ShortcutRecorderField::mousePressEvent(QMouseEvent* event) {
    // Takes focus explicitly and accepts the press so that it does not reach the parents.
    setFocus(Qt::MouseFocusReason);
    event->accept();
}

void ShortcutRecorderField::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    // A stronger fill marks recording: 16% of the text colour's opacity, against 6% when idle.
    fill.setAlphaF(isRecording() ? 0.16 : 0.06);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 4, 4);
    QFont f = font();
    f.setFamily("monospace");
    f.setStyleHint(QFont::Monospace);
    f.setPointSizeF(9);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(palette().color(QPalette::WindowText));
    // Insets of 6 px at the sides and 2 px at the top and bottom. Text wider than the inset is cut
    // with an ellipsis.
    const QRect inner = rect().adjusted(6, 2, -6, -2);
    p.drawText(inner, Qt::AlignCenter, QFontMetrics(f).elidedText(shownText(), Qt::ElideRight, inner.width()));
}

// --- the editor -------------------------------------------------------------------------

ShortcutSettingsView::ShortcutSettingsView(KeymapResolver& keymap, QWidget* parent) : QWidget(parent), keymap_(keymap) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    setMinimumSize(520, 480);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto* title = new QLabel(settingsUi("Shortcuts", "Settings tab"), this);
    QFont headline = title->font();
    headline.setWeight(QFont::Bold);
    title->setFont(headline);
    auto* explanation = new QLabel(settingsUi("Click a shortcut, then press the new keys. Conflicts are not saved.",
                                              "Shortcut settings explanation"),
                                   this);
    explanation->setForegroundRole(QPalette::PlaceholderText);
    titles->addWidget(title);
    titles->addWidget(explanation);
    header->addLayout(titles);
    header->addStretch(1);
    resetAll_ = new QPushButton(settingsUi("Reset All", "Shortcut settings"), this);
    resetAll_->setAutoDefault(false);
    header->addWidget(resetAll_, 0, Qt::AlignTop);
    column->addLayout(header);
    headerMessage_ = messageLabel(this);
    column->addWidget(headerMessage_);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget(scroll);
    auto* sections = new QVBoxLayout(content);
    sections->setSpacing(16);
    sections->setContentsMargins(0, 0, 8, 0);
    // Groups follow allCatalogGroups order. Empty groups are skipped before their title is
    // recorded, so sectionTitles_ lists only the groups that are shown.
    for (CatalogGroup group : allCatalogGroups()) {
        const auto members = commands(group);
        if (members.empty()) continue;
        auto* section = new QVBoxLayout;
        section->setSpacing(6);
        const QString heading = QString::fromStdString(vesk::title(group)).toUpper();
        // Keeps the title as written; only the label shows it in upper case.
        sectionTitles_ << QString::fromStdString(vesk::title(group));
        auto* headingLabel = new QLabel(heading, content);
        QFont caption = headingLabel->font();
        caption.setWeight(QFont::Bold);
        caption.setPointSizeF(caption.pointSizeF() * 0.85);
        headingLabel->setFont(caption);
        headingLabel->setForegroundRole(QPalette::PlaceholderText);
        section->addWidget(headingLabel);
        for (const EditorCommand& command : members) {
            const CommandID id = command.id;
            auto* block = new QVBoxLayout;
            block->setSpacing(4);
            block->setContentsMargins(0, 2, 0, 2);
            auto* line = new QHBoxLayout;
            line->setSpacing(8);
            line->addWidget(new QLabel(QString::fromStdString(localizedName(id)), content), 1);
            Row row;
            ShortcutRecorderField::Actions actions;
            // onBegin clears the row's old message when recording starts. onCancel stays empty.
            actions.onBegin = [this, id] { setMessage(id, std::nullopt); };
            actions.onCapture = [this, id](const CommandChord& chord) { assign(id, chord); };
            actions.onUnbindable = [this, id](const KeymapConflict& conflict) { setMessage(id, conflict.message()); };
            row.recorder = new ShortcutRecorderField(std::move(actions), content);
            line->addWidget(row.recorder);
            row.reset = new QPushButton(settingsUi("Reset", "Shortcut settings"), content);
            row.reset->setAutoDefault(false);
            connect(row.reset, &QPushButton::clicked, this, [this, id] { resetOne(id); });
            line->addWidget(row.reset);
            block->addLayout(line);
            row.message = messageLabel(content);
            block->addWidget(row.message);
            section->addLayout(block);
            // rows_ is keyed by command id and is what redraw, recorder and resetButton look up.
            rows_.emplace(id, row);
        }
        sections->addLayout(section);
    }
    sections->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    // Reset All clears every per-command message. Only a save failure is shown, and only under the
    // header.
    connect(resetAll_, &QPushButton::clicked, this, [this] {
        // Cleared before the resolver call so that only a failure reported during this call
        // counts.
        saveFailed_ = false;
        keymap_.resetAll();
        conflictByID_.clear();
        // The chords are back to their defaults for this run only: the file still holds
        // the overrides, which come back at the next start.
        if (auto failure = takeSaveFailure()) headerText_ = failure;
        redraw();
    });
    // The resolver's change signal triggers a redraw; setMessage also redraws after its own
    // changes.
    connect(&keymap_, &KeymapResolver::overridesChanged, this, &ShortcutSettingsView::redraw);
    // Only sets the flag. takeSaveFailure turns it into a message right after the call that
    // changed the keymap.
    connect(&keymap_, &KeymapResolver::saveFailed, this, [this] { saveFailed_ = true; });
    redraw();
}

// Filters resolvedCommands by the group of each command's catalog row and keeps the resolver's
// order. The constructor calls this once per group.
std::vector<EditorCommand> ShortcutSettingsView::commands(CatalogGroup group) const {
    std::vector<EditorCommand> out;
    for (const EditorCommand& command : keymap_.resolvedCommands())
        if (vesk::group(command.catalogRow) == group) out.push_back(command);
    return out;
}

// A rejection with a conflict shows the conflict and skips the save check. Otherwise the row shows
// the save failure, or nothing, which erases an older message.
void ShortcutSettingsView::assign(CommandID id, const CommandChord& chord) {
    saveFailed_ = false;
    const KeymapAssignment outcome = keymap_.setOverride(id, chord);
    // A rejection without a conflict falls through to the save check.
    if (outcome.kind == KeymapAssignment::Kind::rejected && outcome.conflict) {
        setMessage(id, outcome.conflict->message());
        return;
    }
    // The resolver keeps the new chord for this run even when writing the file failed;
    // say so rather than show it as stored.
    setMessage(id, takeSaveFailure());
}

// Follows the same steps as assign, using the resolver's reset.
void ShortcutSettingsView::resetOne(CommandID id) {
    saveFailed_ = false;
    const KeymapReset outcome = keymap_.reset(id);
    // Another command's own chord sits on this command's default: nothing changed.
    if (outcome.kind == KeymapReset::Kind::rejected && outcome.conflict) {
        setMessage(id, outcome.conflict->message());
        return;
    }
    setMessage(id, takeSaveFailure());
}

std::optional<std::string> ShortcutSettingsView::takeSaveFailure() {
    // Reads the flag and clears it in one step.
    const bool failed = std::exchange(saveFailed_, false);
    const auto error = keymap_.lastSaveError();
    // No stored error means the last save worked, so the header's failure is dropped.
    if (!error) headerText_.reset();
    // The flag is false when this change saved nothing. An error left over from an earlier save is
    // then ignored and the header keeps its text.
    if (!failed || !error) return std::nullopt;
    // The resolver's error text is put in place of %@ in the localized sentence.
    return L10n::trf("Couldn\u2019t save your shortcuts: %@", {error->message}, "Shortcut settings");
}

// nullopt erases the command's message; a text replaces it. Either way the view is redrawn.
void ShortcutSettingsView::setMessage(CommandID id, std::optional<std::string> text) {
    if (text)
        conflictByID_[id] = *text;
    else
        conflictByID_.erase(id);
    redraw();
}

// Repaints every row from the resolver: Reset is enabled only for a command with an override, and
// Reset All only while any override exists.
void ShortcutSettingsView::redraw() {
    PerfLog::count("ShortcutSettingsView.body");
    resetAll_->setEnabled(keymap_.hasAnyOverride());
    headerMessage_->setText(headerText_ ? QString::fromStdString(*headerText_) : QString());
    headerMessage_->setVisible(headerText_.has_value());
    for (auto& [id, row] : rows_) {
        // The text the recorder shows while it is not recording.
        row.recorder->refresh(QString::fromStdString(keymap_.resolvedChord(id).displayKeys()));
        row.reset->setEnabled(keymap_.hasOverride(id));
        auto found = conflictByID_.find(id);
        row.message->setText(found != conflictByID_.end() ? QString::fromStdString(found->second) : QString());
        row.message->setVisible(found != conflictByID_.end());
    }
}

// nullptr for a command without a row, e.g. one whose group was not shown.
ShortcutRecorderField* ShortcutSettingsView::recorder(CommandID id) const {
    auto found = rows_.find(id);
    return found != rows_.end() ? found->second.recorder : nullptr;
}

QPushButton* ShortcutSettingsView::resetButton(CommandID id) const {
    auto found = rows_.find(id);
    return found != rows_.end() ? found->second.reset : nullptr;
}

QString ShortcutSettingsView::headerMessage() const {
    return headerText_ ? QString::fromStdString(*headerText_) : QString();
}

QString ShortcutSettingsView::message(CommandID id) const {
    auto found = conflictByID_.find(id);
    return found != conflictByID_.end() ? QString::fromStdString(found->second) : QString();
}

} // namespace vesk
