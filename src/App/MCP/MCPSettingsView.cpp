/*
 * Builds the fixed-size, vertically scrolling MCP settings pane and keeps it in step with the
 * service. The constructor lays out every part once. It wires the three switches to write straight
 * to the service and then read its state back, and connects the service's change signals to
 * refresh. apply takes a Snapshot of all shown values and returns at once when it equals the last
 * one; otherwise it sets texts and visibility. Activity rows are created only as the list grows
 * and are hidden, not deleted, when it shrinks.
 */
#include "App/MCP/MCPSettingsView.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "App/Design/Symbols.h"
#include "App/MCP/MCPAuditPresentation.h"
#include "Localization/L10n.h"
#include "Platform/Foundation/PerfLog.h"

namespace vesk {

namespace {

using Connection = mcp::ConsentState::Connection;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Sizes relative to the desktop's font, as the system's text styles are.
QFont headlineFont(const QFont& base) {
    QFont f = base;
    // Only the weight changes; the size stays the base size.
    f.setWeight(QFont::DemiBold);
    return f;
}
QFont captionFont(const QFont& base) {
    QFont f = base;
    // A 13-point base gives about 11 points.
    f.setPointSizeF(base.pointSizeF() * 0.85);
    return f;
}
QFont caption2Font(const QFont& base) {
    QFont f = base;
    // A 13-point base gives about 10 points.
    f.setPointSizeF(base.pointSizeF() * 0.78);
    return f;
}

QColor textColour(const QWidget* w, double opacity) {
    QColor c = w->palette().color(QPalette::WindowText);
    // Scales the existing alpha, so an opaque text colour at kSecondary ends with alpha 0.62, and
    // an already translucent one gets lighter still.
    c.setAlphaF(c.alphaF() * opacity);
    return c;
}

void setTextColour(QLabel* label, double opacity) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, textColour(label, opacity));
    label->setPalette(p);
}

// Opacity factors for secondary and tertiary text, applied through textColour.
constexpr double kSecondary = 0.62;
constexpr double kTertiary = 0.42;

QLabel* captionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(captionFont(label->font()));
    label->setWordWrap(true);
    setTextColour(label, kSecondary);
    return label;
}

QLabel* symbolLabel(const char* symbol, int size, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Without a parent, the symbol is rendered at ratio 1.
    const qreal dpr = parent ? parent->devicePixelRatioF() : 1.0;
    QImage image = renderSymbol(symbol, QSizeF(size, size), colour, dpr);
    // Tagging the image with the ratio makes the pixmap count its pixels as device pixels,
    // matching the label's fixed size of `size` logical pixels.
    image.setDevicePixelRatio(dpr);
    label->setPixmap(QPixmap::fromImage(image));
    label->setFixedSize(size, size);
    return label;
}

// A label with a symbol in front of it.
QWidget* symbolRow(QLabel* icon, QLabel* text, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // The icon is top-aligned so it stays beside the first line when the text wraps; the text
    // takes the spare width.
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(text, 1);
    return row;
}

// A rounded fill of the text colour at a low opacity, behind grouped content.
class TintedPanel final : public QWidget {
public:
    TintedPanel(double opacity, QWidget* parent) : QWidget(parent), opacity_(opacity) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath path;
        // The colour is read from the palette on every paint, with a corner radius of 6, so a
        // palette change shows at the next repaint.
        path.addRoundedRect(QRectF(rect()), 6, 6);
        p.fillPath(path, textColour(this, opacity_));
    }

private:
    double opacity_;
};

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette p = line->palette();
    // A plain line in the text colour at 15% opacity.
    p.setColor(QPalette::WindowText, textColour(line, 0.15));
    line->setPalette(p);
    return line;
}

// A message naming paths, allowed to wrap after each "/" so a long path stays inside
// the fixed pane.
QString breakablePaths(const std::string& text) {
    QString out = qs(text);
    // "a/b/c" becomes "a/", zero-width space, "b/", zero-width space, "c". The invisible
    // characters give word wrap a break point after every slash.
    out.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
    return out;
}

// Seconds since 2001-01-01 as the abbreviated date and the short time.
QString entryTime(double at) {
    // Adds the offset between the stored reference and the Unix epoch in seconds, then converts to
    // milliseconds; the cast drops fractions of a millisecond.
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(qint64((at + 978307200.0) * 1000.0));
    // The default locale formats both parts: the date uses a fixed day-month-year pattern with the
    // locale's month names, the time the locale's short form.
    const QLocale locale;
    return locale.toString(time.date(), QStringLiteral("d MMM yyyy")) + QStringLiteral(", ") +
           locale.toString(time.time(), QLocale::ShortFormat);
}

} // namespace

MCPActivityRow::MCPActivityRow(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(3);
    // Tool, status word and time share the top line. Baseline alignment lines up their different
    // font sizes.
    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    tool_ = new QLabel(this);
    QFont toolFont = captionFont(font());
    toolFont.setWeight(QFont::DemiBold);
    tool_->setFont(toolFont);
    phase_ = captionLabel({}, this);
    // Unlike other captions, the status word stays on one line.
    phase_->setWordWrap(false);
    time_ = new QLabel(this);
    time_->setFont(caption2Font(font()));
    setTextColour(time_, kTertiary);
    top->addWidget(tool_, 0, Qt::AlignBaseline);
    top->addWidget(phase_, 0, Qt::AlignBaseline);
    // The stretch pushes the time to the right edge.
    top->addStretch(1);
    top->addWidget(time_, 0, Qt::AlignBaseline);
    layout->addLayout(top);
    detail_ = new QLabel(this);
    detail_->setFont(caption2Font(font()));
    detail_->setWordWrap(true);
    setTextColour(detail_, kSecondary);
    // At most two lines.
    detail_->setMaximumHeight(QFontMetrics(detail_->font()).lineSpacing() * 2 + 2);
    layout->addWidget(detail_);
    // The children get empty accessible names, so assistive tools read the row's own name and
    // description set in display.
    for (QLabel* child : {tool_, phase_, time_, detail_}) child->setAccessibleName({});
}

void MCPActivityRow::display(const mcp::AuditLog::Entry& entry, const std::string& status) {
    // The status word comes from the caller rather than the entry's phase, because it may be the
    // outcome-unknown word worked out over the whole list.
    const QString phase = qs(status);
    const QString detail = qs(MCPAuditPresentation::detailText(entry));
    const QString time = entryTime(entry.at);
    tool_->setText(qs(entry.tool));
    phase_->setText(phase);
    time_->setText(time);
    detail_->setText(detail);
    // The row reads as tool then status, for example "export, Completed".
    setAccessibleName(qs(entry.tool) + QStringLiteral(", ") + phase);
    setAccessibleDescription(detail);
    // The time doubles as the tooltip.
    setToolTip(time);
}

QString MCPActivityRow::toolText() const { return tool_->text(); }
QString MCPActivityRow::phaseText() const { return phase_->text(); }
QString MCPActivityRow::timeText() const { return time_->text(); }
QString MCPActivityRow::detailText() const { return detail_->text(); }

// Collects every value apply shows, so one comparison decides whether anything changed.
MCPSettingsView::Snapshot MCPSettingsView::snapshotOf(const editor_mcp::VeskMCPService& service) {
    Snapshot s;
    s.enabled = service.consent().enabled();
    s.allowWrites = service.consent().allowWrites();
    s.maskWrites = service.maskWrites().allowed();
    s.connection = service.consent().connection();
    s.command = service.claudeCodeCommand();
    s.snippet = service.configSnippet();
    s.startError = service.startErrorMessage();
    s.auditError = service.auditErrorMessage();
    s.auditAvailable = service.auditAvailable();
    s.activity = service.recentActivity();
    return s;
}

std::string MCPSettingsView::statusText(const Connection& connection) {
    constexpr const char* comment = "MCP connection status";
    switch (connection.kind) {
    case Connection::Kind::idle: return L10n::tr("Not listening", comment);
    case Connection::Kind::listening: return L10n::tr("Waiting for an agent to connect", comment);
    case Connection::Kind::connected: return L10n::tr("An agent is connected", comment);
    // Only while acting does the status name the tool, in quotes.
    case Connection::Kind::acting: return L10n::trf("Agent is running “%@”", {connection.tool}, comment);
    }
    // Fallback for a connection kind outside the four listed; statusSymbol falls back the same
    // way.
    return L10n::tr("Not listening", comment);
}

const char* MCPSettingsView::statusSymbol(const Connection& connection) {
    switch (connection.kind) {
    case Connection::Kind::idle: return "moon.zzz";
    case Connection::Kind::listening: return "dot.radiowaves.left.and.right";
    case Connection::Kind::connected: return "link";
    case Connection::Kind::acting: return "bolt.fill";
    }
    return "moon.zzz";
}

MCPSettingsView::MCPSettingsView(editor_mcp::VeskMCPService& service, QWidget* parent)
    : QScrollArea(parent), service_(service) {
    // The size is fixed. Long values further down ignore their width hint so they cannot widen the
    // pane.
    setFixedSize(520, 560);
    // The content follows the viewport's width; with the horizontal bar off, it only scrolls
    // vertically.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // The page behind shows through, as on the window's other tabs.
    viewport()->setAutoFillBackground(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);

    // Heading and explanation.
    auto* heading = new QLabel(qs(L10n::tr("AI agent (MCP)", "MCP settings heading")), content);
    heading->setFont(headlineFont(heading->font()));
    column->addWidget(symbolRow(symbolLabel("wand.and.stars", 16, textColour(content, 1.0), content), heading, content));
    column->addWidget(captionLabel(qs(L10n::tr("Off by default. Lets your own AI agent (Claude, Cursor, …) read the "
                                               "recipe and develop this image over a private, local connection.",
                                               "MCP settings explanation")),
                                   content));

    // The main switch, and why the last start failed.
    mainSwitch_ = new QCheckBox(
        qs(L10n::trf("Allow an AI agent to control %@", {mcp::AppProduct::vesk().publicName}, "MCP consent toggle")),
        content);
    column->addWidget(mainSwitch_);
    startErrorLabel_ = captionLabel({}, content);
    startErrorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The ignored horizontal policy lets a long error be cut at the edge rather than widen the
    // pane. breakablePaths in apply gives it wrap points.
    startErrorLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    startErrorRow_ =
        symbolRow(symbolLabel("exclamationmark.triangle", 12, textColour(content, kSecondary), content),
                  startErrorLabel_, content);
    column->addWidget(startErrorRow_);

    // What shows only while the server is on.
    enabledGroup_ = new QWidget(content);
    auto* group = new QVBoxLayout(enabledGroup_);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(10);
    writeSwitch_ = new QCheckBox(
        qs(L10n::tr("Let it change adjustments and presets", "MCP write consent toggle — does not include masks")),
        enabledGroup_);
    auto* writeRow = new QWidget(enabledGroup_);
    auto* writeLayout = new QHBoxLayout(writeRow);
    // Indents of 16 and 32 show the write switch under the main switch and the mask switch under
    // the write switch. apply shows the mask row only while writes are allowed.
    writeLayout->setContentsMargins(16, 0, 0, 0);
    writeLayout->addWidget(writeSwitch_);
    group->addWidget(writeRow);
    maskRow_ = new QWidget(enabledGroup_);
    auto* maskLayout = new QHBoxLayout(maskRow_);
    maskLayout->setContentsMargins(32, 0, 0, 0);
    maskSwitch_ = new QCheckBox(qs(L10n::tr("Let it change masks", "MCP mask-write consent toggle")), maskRow_);
    maskLayout->addWidget(maskSwitch_);
    group->addWidget(maskRow_);
    statusLabel_ = captionLabel({}, enabledGroup_);
    // Its pixmap is set by apply from the connection's symbol.
    statusIcon_ = new QLabel(enabledGroup_);
    statusIcon_->setFixedSize(12, 12);
    group->addWidget(symbolRow(statusIcon_, statusLabel_, enabledGroup_));

    // A set-up field: its caption, then the value to copy in a tinted row.
    auto setupField = [this](const std::string& caption, QLabel*& value, QToolButton*& copy) {
        auto* field = new QWidget(enabledGroup_);
        auto* layout = new QVBoxLayout(field);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        layout->addWidget(captionLabel(qs(caption), field));
        auto* panel = new TintedPanel(0.06, field);
        auto* row = new QHBoxLayout(panel);
        row->setContentsMargins(8, 8, 8, 8);
        row->setSpacing(6);
        value = new QLabel(panel);
        QFont mono = caption2Font(value->font());
        mono.setFamily(QStringLiteral("monospace"));
        mono.setStyleHint(QFont::Monospace);
        value->setFont(mono);
        value->setTextFormat(Qt::PlainText);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setWordWrap(true);
        value->setAlignment(Qt::AlignLeading | Qt::AlignTop);
        // A long path must not widen the fixed pane: it is cut at the edge on screen,
        // and the copy button and a selection still take all of it.
        value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        copy = new QToolButton(panel);
        copy->setAutoRaise(true);
        copy->setIcon(symbolIcon("doc.on.doc", textColour(panel, 1.0)));
        const QString help = qs(L10n::tr("Copy", "Copy MCP configuration tooltip"));
        copy->setToolTip(help);
        copy->setAccessibleName(help);
        row->addWidget(value, 1, Qt::AlignTop);
        row->addWidget(copy, 0, Qt::AlignTop);
        // The click copies the label's full text, including any part cut off at the pane's edge.
        QLabel* shown = value;
        connect(copy, &QToolButton::clicked, this, [shown] {
            QClipboard* clipboard = QGuiApplication::clipboard();
            clipboard->clear();
            clipboard->setText(shown->text());
        });
        layout->addWidget(panel);
        return field;
    };
    commandField_ = setupField(L10n::tr("Claude Code — run once:", "MCP setup instruction"), commandValue_, commandCopy_);
    snippetField_ = setupField(L10n::tr("Claude Desktop / Cursor — MCP config:", "MCP setup instruction"),
                               snippetValue_, snippetCopy_);
    group->addWidget(commandField_);
    group->addWidget(snippetField_);
    // apply shows this note in place of both set-up fields when the service gives no command.
    missingBridge_ =
        captionLabel(qs(L10n::tr("The bridge helper isn’t bundled in this build.", "Missing MCP bridge status")),
                     enabledGroup_);
    group->addWidget(missingBridge_);
    column->addWidget(enabledGroup_);

    column->addSpacing(4);
    column->addWidget(divider(content));
    column->addSpacing(4);

    // Recent activity.
    auto* activity = new QVBoxLayout;
    activity->setSpacing(8);
    auto* header = new QHBoxLayout;
    auto* activityHeading = new QLabel(qs(L10n::tr("Recent agent activity", "MCP audit activity heading")), content);
    activityHeading->setFont(headlineFont(activityHeading->font()));
    header->addWidget(symbolLabel("clock.arrow.circlepath", 16, textColour(content, 1.0), content), 0,
                      Qt::AlignVCenter);
    header->addWidget(activityHeading, 0, Qt::AlignVCenter);
    header->addStretch(1);
    exportButton_ = new QPushButton(qs(L10n::tr("Export Activity…", "MCP audit export button")), content);
    header->addWidget(exportButton_, 0, Qt::AlignVCenter);
    activity->addLayout(header);
    auditErrorLabel_ = captionLabel({}, content);
    auditErrorRow_ = symbolRow(symbolLabel("exclamationmark.triangle", 12, textColour(content, kSecondary), content),
                               auditErrorLabel_, content);
    activity->addWidget(auditErrorRow_);
    // apply appends rows and their dividers into activityLayout_ as the list grows.
    activityList_ = new TintedPanel(0.04, content);
    activityLayout_ = new QVBoxLayout(activityList_);
    activityLayout_->setContentsMargins(0, 0, 0, 0);
    activityLayout_->setSpacing(0);
    activity->addWidget(activityList_);
    emptyActivity_ = captionLabel(qs(L10n::tr("No agent activity yet.", "Empty MCP audit activity state")), content);
    emptyActivity_->setAlignment(Qt::AlignCenter);
    emptyActivity_->setMinimumHeight(72);
    activity->addWidget(emptyActivity_);
    column->addLayout(activity);
    column->addStretch(1);
    setWidget(content);
    content->setAutoFillBackground(false);

    // clicked fires only for a user's change, so the setChecked calls in resyncSwitches do not
    // call back into the service.
    connect(mainSwitch_, &QCheckBox::clicked, this, [this](bool on) {
        service_.setEnabled(on);
        // Reading the service back puts the box in the state the service really holds, even if it
        // did not take the change.
        resyncSwitches();
    });
    connect(writeSwitch_, &QCheckBox::clicked, this, [this](bool on) {
        service_.consent().setAllowWrites(on);
        resyncSwitches();
    });
    connect(maskSwitch_, &QCheckBox::clicked, this, [this](bool on) {
        service_.maskWrites().setAllowed(on);
        resyncSwitches();
    });
    connect(exportButton_, &QPushButton::clicked, this, [this] { service_.chooseAuditExportDestination(); });
    // Any of the three service signals triggers refresh. The call below fills the pane once at
    // construction.
    for (auto signal : {&editor_mcp::VeskMCPService::consentChanged, &editor_mcp::VeskMCPService::recentActivityChanged,
                        &editor_mcp::VeskMCPService::messagesChanged})
        connect(&service_, signal, this, &MCPSettingsView::refresh);
    refresh();
}

void MCPSettingsView::resyncSwitches() {
    // The switches' signals are blocked while their checked state is set from the service.
    const QSignalBlocker a(mainSwitch_), b(writeSwitch_), c(maskSwitch_);
    mainSwitch_->setChecked(service_.consent().enabled());
    writeSwitch_->setChecked(service_.consent().allowWrites());
    maskSwitch_->setChecked(service_.maskWrites().allowed());
}

void MCPSettingsView::apply(const Snapshot& s) {
    // shown_ is empty until the first apply, so the first call always draws. After that, an
    // unchanged snapshot costs one comparison.
    if (shown_ == s) return;
    PerfLog::count("MCPSettingsView.body");
    // The switches are read from the service itself, not from the snapshot.
    resyncSwitches();

    // The visible text gets break points after slashes; the accessible name keeps the plain text.
    startErrorLabel_->setText(breakablePaths(s.startError.value_or("")));
    startErrorLabel_->setAccessibleName(qs(s.startError.value_or("")));
    startErrorRow_->setVisible(s.startError.has_value());

    enabledGroup_->setVisible(s.enabled);
    maskRow_->setVisible(s.allowWrites);
    statusLabel_->setText(qs(statusText(s.connection)));
    const std::string symbol = statusSymbol(s.connection);
    // Renders only when the symbol name differs from the last one drawn, at the pane's current
    // pixel ratio.
    if (symbol != statusSymbolShown_) {
        statusSymbolShown_ = symbol;
        const qreal dpr = devicePixelRatioF();
        QImage image = renderSymbol(symbol, QSizeF(12, 12), textColour(statusLabel_, 1.0), dpr);
        image.setDevicePixelRatio(dpr);
        statusIcon_->setPixmap(QPixmap::fromImage(image));
    }
    commandValue_->setText(qs(s.command.value_or("")));
    snippetValue_->setText(qs(s.snippet.value_or("")));
    commandField_->setVisible(s.command.has_value());
    // The snippet needs a command too; without a command, only the missing-bridge note shows.
    snippetField_->setVisible(s.command.has_value() && s.snippet.has_value());
    missingBridge_->setVisible(!s.command.has_value());

    // Export is offered only while the audit trail is available.
    exportButton_->setEnabled(s.auditAvailable);
    auditErrorLabel_->setText(qs(s.auditError.value_or("")));
    auditErrorRow_->setVisible(s.auditError.has_value());

    // The activity list is redrawn only when its entries differ from those last shown, or on the
    // first apply.
    if (!shown_ || shown_->activity != s.activity) {
        // Rows are made once and reused: each row widget is followed by its divider.
        while (rows_.size() < s.activity.size()) {
            auto* row = new MCPActivityRow(activityList_);
            activityLayout_->addWidget(row);
            activityLayout_->addWidget(divider(activityList_));
            rows_.push_back(row);
        }
        // Worked out over the whole list, newest first, so statuses[i] belongs to s.activity[i].
        const auto statuses = MCPAuditPresentation::statusTexts(s.activity);
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            const bool used = i < s.activity.size();
            if (used) rows_[i]->display(s.activity[i], statuses[i]);
            rows_[i]->setVisible(used);
            // Rows and dividers were added in pairs to an empty layout, so item 2i+1 is the
            // divider after row i; row 2's divider is item 5.
            activityLayout_->itemAt(int(2 * i + 1))->widget()->setVisible(used);
        }
        // Exactly one of the list panel and the empty note shows.
        activityList_->setVisible(!s.activity.empty());
        emptyActivity_->setVisible(s.activity.empty());
    }
    // Stored after drawing so the next call can compare.
    shown_ = s;
}

// Leaves out rows hidden because the list shrank. isHidden does not depend on whether the pane
// itself is on screen.
std::vector<const MCPActivityRow*> MCPSettingsView::visibleRows() const {
    std::vector<const MCPActivityRow*> out;
    for (const MCPActivityRow* row : rows_)
        if (!row->isHidden()) out.push_back(row);
    return out;
}

} // namespace vesk
