#pragma once
// The settings window's agent tab: the main switch of the local MCP server, the write
// and mask-write opt-ins, the connection state, the client set-up texts to copy, and
// the recent agent activity with its export. It keeps no state of its own: it shows
// the service and every control writes straight back to it. One long-lived widget
// updated in place from the service's signals; its switches always show what the
// service holds (the main switch stays off until the server runs, and falls back to
// off when a start fails, with the reason under it).

#include <optional>
#include <string>
#include <vector>

#include <QScrollArea>

#include "Editor/MCP/VeskMCPService.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vesk {

class MCPActivityRow;

class MCPSettingsView : public QScrollArea {
    Q_OBJECT
public:
    explicit MCPSettingsView(editor_mcp::VeskMCPService& service, QWidget* parent = nullptr);

    // What the pane shows, as one value: apply() does nothing when it is unchanged.
    struct Snapshot {
        bool enabled = false;
        bool allowWrites = false;
        bool maskWrites = false;
        mcp::ConsentState::Connection connection;
        std::optional<std::string> command;
        std::optional<std::string> snippet;
        std::optional<std::string> startError;
        std::optional<std::string> auditError;
        bool auditAvailable = false;
        std::vector<mcp::AuditLog::Entry> activity;
        bool operator==(const Snapshot&) const = default;
    };
    static Snapshot snapshotOf(const editor_mcp::VeskMCPService& service);

    // The connection sentence and its symbol.
    static std::string statusText(const mcp::ConsentState::Connection& connection);
    static const char* statusSymbol(const mcp::ConsentState::Connection& connection);

    // For tests and tools: the parts as they are shown.
    QCheckBox* mainSwitch() const { return mainSwitch_; }
    QCheckBox* writeSwitch() const { return writeSwitch_; }
    QCheckBox* maskSwitch() const { return maskSwitch_; }
    QLabel* statusLabel() const { return statusLabel_; }
    QLabel* startErrorLabel() const { return startErrorLabel_; }
    QLabel* auditErrorLabel() const { return auditErrorLabel_; }
    QLabel* missingBridgeLabel() const { return missingBridge_; }
    QLabel* emptyActivityLabel() const { return emptyActivity_; }
    QPushButton* exportButton() const { return exportButton_; }
    QLabel* commandValue() const { return commandValue_; }
    QLabel* snippetValue() const { return snippetValue_; }
    QToolButton* commandCopyButton() const { return commandCopy_; }
    QToolButton* snippetCopyButton() const { return snippetCopy_; }
    // The activity rows on show, newest first.
    std::vector<const MCPActivityRow*> visibleRows() const;
    // The symbol name of the status label's icon.
    const std::string& statusSymbolShown() const { return statusSymbolShown_; }

private:
    void apply(const Snapshot& snapshot);
    void refresh() { apply(snapshotOf(service_)); }
    // Puts every switch back to what the service holds (after a click).
    void resyncSwitches();

    editor_mcp::VeskMCPService& service_;
    std::optional<Snapshot> shown_;

    QCheckBox* mainSwitch_ = nullptr;
    QWidget* startErrorRow_ = nullptr;
    QLabel* startErrorLabel_ = nullptr;
    QWidget* enabledGroup_ = nullptr;
    QCheckBox* writeSwitch_ = nullptr;
    QWidget* maskRow_ = nullptr;
    QCheckBox* maskSwitch_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    std::string statusSymbolShown_;
    QWidget* commandField_ = nullptr;
    QLabel* commandValue_ = nullptr;
    QToolButton* commandCopy_ = nullptr;
    QWidget* snippetField_ = nullptr;
    QLabel* snippetValue_ = nullptr;
    QToolButton* snippetCopy_ = nullptr;
    QLabel* missingBridge_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QWidget* auditErrorRow_ = nullptr;
    QLabel* auditErrorLabel_ = nullptr;
    QWidget* activityList_ = nullptr;
    QVBoxLayout* activityLayout_ = nullptr;
    std::vector<MCPActivityRow*> rows_;
    QLabel* emptyActivity_ = nullptr;
};

// One entry of the activity list: tool, phase word and time, then the detail sentence.
// For accessibility one element: "<tool>, <status>", the sentence as its description.
class MCPActivityRow : public QWidget {
    Q_OBJECT
public:
    explicit MCPActivityRow(QWidget* parent = nullptr);
    // `status`: the phase's word, or what the trail says in its place.
    void display(const mcp::AuditLog::Entry& entry, const std::string& status);

    QString toolText() const;
    QString phaseText() const;
    QString timeText() const;
    QString detailText() const;

private:
    QLabel* tool_ = nullptr;
    QLabel* phase_ = nullptr;
    QLabel* time_ = nullptr;
    QLabel* detail_ = nullptr;
};

} // namespace vesk
