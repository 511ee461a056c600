#pragma once
// The settings window: the agent (MCP) tab, whose pane the agent service makes, and the
// keyboard-shortcuts editor. The chosen
// tab is kept in the preference "vesk.settings.tab" ("mcp" or "shortcuts"); with
// nothing stored (or anything else) the window opens on the MCP tab. Esc and Ctrl+W
// close it (not while a shortcut recorder takes them).

#include <functional>
#include <memory>
#include <string>

#include <QWidget>

class QTabWidget;

namespace vesk {

class KeymapResolver;
class Preferences;
class ShortcutSettingsView;

enum class SettingsTab { mcp, shortcuts };

class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kTabKey = "vesk.settings.tab";

    // `keymap`: the resolver the Shortcuts tab edits; the application's when none.
    // `mcpPane` makes the agent tab's content; a placeholder when it is empty or makes
    // nothing.
    explicit SettingsWindow(std::shared_ptr<Preferences> preferences, QWidget* parent = nullptr,
                            KeymapResolver* keymap = nullptr, std::function<QWidget*()> mcpPane = {});

    SettingsTab selectedTab() const;
    void selectTab(SettingsTab tab);

    static std::string rawValue(SettingsTab tab);
    static SettingsTab tabFromRawValue(const std::string& raw);

    ShortcutSettingsView& shortcuts() const { return *shortcuts_; }

private:
    std::shared_ptr<Preferences> preferences_;
    QTabWidget* tabs_ = nullptr;
    ShortcutSettingsView* shortcuts_ = nullptr;
};

} // namespace vesk
