#pragma once
// The settings window: the agent (MCP) tab and the keyboard-shortcuts tab. The chosen
// tab is kept in the preference "vesk.settings.tab" ("mcp" or "shortcuts"); with
// nothing stored (or anything else) the window opens on the MCP tab.

#include <memory>
#include <string>

#include <QWidget>

class QTabWidget;

namespace vesk {

class Preferences;

enum class SettingsTab { mcp, shortcuts };

class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kTabKey = "vesk.settings.tab";

    explicit SettingsWindow(std::shared_ptr<Preferences> preferences, QWidget* parent = nullptr);

    SettingsTab selectedTab() const;
    void selectTab(SettingsTab tab);

    static std::string rawValue(SettingsTab tab);
    static SettingsTab tabFromRawValue(const std::string& raw);

private:
    std::shared_ptr<Preferences> preferences_;
    QTabWidget* tabs_ = nullptr;
};

} // namespace vesk
