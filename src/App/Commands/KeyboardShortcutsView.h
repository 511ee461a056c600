#pragma once
// The shortcut help sheet: a window-modal 720 × 540 dialog over the main window that
// lists every shortcut in force as cards of the help catalog (two columns), with the
// user's own bindings, redrawn whenever the resolver's overrides change. "Done" and
// Escape close it; "Customize…" opens the settings window on its Shortcuts tab and
// closes it.

#include <functional>
#include <vector>

#include <QDialog>

#include "Editor/Commands/ShortcutCatalog.h"

class QGridLayout;
class QLabel;
class QPushButton;

namespace vesk {

class KeymapResolver;

struct ShortcutHelpLayout {
    static constexpr int tightSpacing = 8;
    static constexpr int relatedSpacing = 16;
    static constexpr int contentInset = 16;
    static constexpr int sheetWidth = 720;
    static constexpr int sheetHeight = 540;
    static constexpr int keyColumnWidth = 104;
};

class KeyboardShortcutsView : public QDialog {
    Q_OBJECT
public:
    // `openShortcutSettings` shows the settings window on the Shortcuts tab.
    KeyboardShortcutsView(KeymapResolver& keymap, std::function<void()> openShortcutSettings,
                          QWidget* parent = nullptr);

    // The catalog as the cards show it now.
    const std::vector<ShortcutGroup>& shownGroups() const { return groups_; }
    // The keys label of the row with this action (nothing when no row has it).
    QLabel* keysLabel(const QString& action) const;
    QPushButton* customizeButton() const { return customize_; }
    QPushButton* doneButton() const { return done_; }
    int cardCount() const { return int(cards_.size()); }

private:
    void rebuild();

    KeymapResolver& keymap_;
    std::function<void()> openShortcutSettings_;
    std::vector<ShortcutGroup> groups_;
    QGridLayout* grid_ = nullptr;
    std::vector<QWidget*> cards_;
    QPushButton* customize_ = nullptr;
    QPushButton* done_ = nullptr;
};

} // namespace vesk
