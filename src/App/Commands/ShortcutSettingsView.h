#pragma once
// The settings window's Shortcuts tab: every rebindable command under the help
// catalog's group titles (a group without commands shows nothing), each with its chord
// in a recorder field and a "Reset" button, and "Reset All" above them. A chord goes
// to the resolver, which refuses conflicts; a refusal, a refused reset and a failed
// save are shown in red under the command's row, a failed save of "Reset All" under
// the header. A change that saves nothing (a command's default chord while it has no
// override) shows no failure, whatever an earlier save left behind. The messages live
// only as long as the view.
//
// ShortcutRecorderField records while it has keyboard focus: it takes the next key
// press (Tab, arrows, Space and Ctrl chords too, before the window and the menus can),
// turns it into a chord and gives up focus. Escape ends it without a change, an
// auto-repeated press is ignored, a modifier key alone keeps it recording, and a press
// that forms no chord (Return, Enter, keys without a character) is reported as
// unbindable.

#include <functional>
#include <map>
#include <string>

#include <QWidget>

#include "Editor/Commands/EditorCommandMap.h"
#include "Editor/Commands/KeymapResolver.h"

class QLabel;
class QPushButton;

namespace vesk {

class ShortcutRecorderField : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onBegin;
        std::function<void()> onCancel; // may be empty
        std::function<void(const CommandChord&)> onCapture;
        std::function<void(const KeymapConflict&)> onUnbindable;
    };

    explicit ShortcutRecorderField(Actions actions, QWidget* parent = nullptr);

    // The chord text shown while not recording.
    void refresh(const QString& display);
    QString displayedChord() const { return displayedChord_; }
    // What the field shows now: the prompt while recording, else the chord.
    QString shownText() const;
    bool isRecording() const { return hasFocus(); }

    QSize sizeHint() const override { return {120, 22}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // One key press while recording; true when it was taken.
    bool handleKeyPress(QKeyEvent* event);

    Actions actions_;
    QString displayedChord_;
};

class ShortcutSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit ShortcutSettingsView(KeymapResolver& keymap, QWidget* parent = nullptr);

    // The commands of one catalog group with their chords in force, in table order.
    std::vector<EditorCommand> commands(CatalogGroup group) const;

    ShortcutRecorderField* recorder(CommandID id) const;
    QPushButton* resetButton(CommandID id) const;
    QPushButton* resetAllButton() const { return resetAll_; }
    // The message under the command's row; empty when none is shown.
    QString message(CommandID id) const;
    // The message under the header (a failed save of "Reset All"); empty when none.
    QString headerMessage() const;
    int rowCount() const { return int(rows_.size()); }
    // The group titles shown, in order.
    QStringList sectionTitles() const { return sectionTitles_; }

private:
    struct Row {
        ShortcutRecorderField* recorder = nullptr;
        QPushButton* reset = nullptr;
        QLabel* message = nullptr;
    };

    void assign(CommandID id, const CommandChord& chord);
    void resetOne(CommandID id);
    void setMessage(CommandID id, std::optional<std::string> text);
    // The failure of the save the change just made, if it made one and it failed; a
    // save that worked also clears the header's message (the file now holds every
    // chord shown).
    std::optional<std::string> takeSaveFailure();
    void redraw();

    KeymapResolver& keymap_;
    std::map<CommandID, Row> rows_;
    std::map<CommandID, std::string> conflictByID_;
    QStringList sectionTitles_;
    QPushButton* resetAll_ = nullptr;
    QLabel* headerMessage_ = nullptr;
    std::optional<std::string> headerText_;
    bool saveFailed_ = false; // the resolver reported a failed save since the change began
};

} // namespace vesk
