/*
 * Builds the settings window from two tabs, the agent pane (or a placeholder) and the shortcuts
 * editor, and keeps the selected tab in preferences through rawValue and tabFromRawValue. The tab
 * index stands in for the enum throughout: 0 is mcp and 1 is shortcuts in every mapping here.
 */
#include "App/Shell/SettingsWindow.h"

#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

#include "App/Commands/ShortcutSettingsView.h"
#include "App/Controls/ToolWindowKeys.h"
#include "App/Design/Symbols.h"
#include "Editor/Commands/KeymapResolver.h"
#include "Localization/L10n.h"
#include "Platform/Preferences/Preferences.h"

namespace vesk {

namespace {

QWidget* placeholderTab(const std::string& text) {
    auto* w = new QWidget;
    auto* layout = new QVBoxLayout(w);
    auto* label = new QLabel(QString::fromStdString(text), w);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    layout->addWidget(label);
    return w;
}

} // namespace

// Any value other than shortcuts maps to "mcp". tabFromRawValue likewise maps any string but
// "shortcuts", such as "" or "Shortcuts", to mcp.
std::string SettingsWindow::rawValue(SettingsTab tab) { return tab == SettingsTab::shortcuts ? "shortcuts" : "mcp"; }

SettingsTab SettingsWindow::tabFromRawValue(const std::string& raw) {
    return raw == "shortcuts" ? SettingsTab::shortcuts : SettingsTab::mcp;
}

SettingsWindow::SettingsWindow(std::shared_ptr<Preferences> preferences, QWidget* parent, KeymapResolver* keymap,
                               std::function<QWidget*()> mcpPane)
    : QWidget(parent, Qt::Window), preferences_(std::move(preferences)) {
    setWindowTitle(QString::fromStdString(L10n::tr("Settings", "Settings window title")));
    setMinimumSize(560, 560);
    resize(640, 620);
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    // Order follows the raw values: index 0 is mcp, index 1 shortcuts.
    QWidget* pane = mcpPane ? mcpPane() : nullptr;
    if (!pane) pane = placeholderTab(L10n::tr("The agent connection settings appear here.", "Settings placeholder"));
    tabs_->addTab(pane, symbolIcon("wand.and.stars", palette().color(QPalette::WindowText)),
                  QString::fromStdString(L10n::tr("AI agent (MCP)", "Settings tab")));
    // Without a keymap the application's shared resolver is edited; addTab then makes the tab
    // widget the view's parent.
    shortcuts_ = new ShortcutSettingsView(keymap ? *keymap : KeymapResolver::shared());
    tabs_->addTab(shortcuts_, QString::fromStdString(L10n::tr("Shortcuts", "Settings tab")));
    layout->addWidget(tabs_);
    const auto stored = preferences_ ? preferences_->stringValue(kTabKey, "mcp") : std::string("mcp");
    // The stored tab is applied before currentChanged is connected, so opening the window never
    // writes the preference back. An unknown stored value stays until the user switches tabs.
    tabs_->setCurrentIndex(tabFromRawValue(stored) == SettingsTab::shortcuts ? 1 : 0);
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        // Without preferences the choice lasts only while the window lives; the result of set is
        // ignored.
        if (preferences_)
            (void)preferences_->set(kTabKey, rawValue(index == 1 ? SettingsTab::shortcuts : SettingsTab::mcp));
    });
    installToolWindowCloseKeys(this);
}

SettingsTab SettingsWindow::selectedTab() const {
    return tabs_->currentIndex() == 1 ? SettingsTab::shortcuts : SettingsTab::mcp;
}

void SettingsWindow::selectTab(SettingsTab tab) { tabs_->setCurrentIndex(tab == SettingsTab::shortcuts ? 1 : 0); }

} // namespace vesk
