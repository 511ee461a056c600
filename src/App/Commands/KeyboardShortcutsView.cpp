/*
 * Builds the shortcut help dialog. The constructor lays out the fixed parts once: a header with
 * the title, the subtitle, "Customize…" and "Done", then a divider and a scroll area holding an
 * empty grid. It then calls rebuild, and connects rebuild to the resolver's overridesChanged
 * signal, so the cards always follow keymap_.catalogGroups(). rebuild throws away the previous
 * cards and makes one card per group, two per grid row, keeping groups_ and cards_ matched to what
 * is shown. keysLabel finds labels by the object names that rebuild gives them, so it relies on
 * rebuild creating a "keys" label and an "action" label for every entry, in the same order.
 */
#include "App/Commands/KeyboardShortcutsView.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "App/Design/Theme.h"
#include "Editor/Commands/KeymapResolver.h"
#include "Localization/L10n.h"
#include "Platform/Foundation/PerfLog.h"

namespace vesk {

namespace {

// Turns the localizer's std::string result into a QString for the widgets.
QString ui(const char* key, const char* comment) { return QString::fromStdString(L10n::tr(key, comment)); }

// Writes a style sheet rgba() with alpha as a fraction, e.g. opaque white gives
// "rgba(255,255,255,1)".
QString rgba(const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

// Sizes are in device-independent pixels, like every size of the editor's chrome.
QFont sized(QFont font, int pixels, QFont::Weight weight) {
    // The font is taken by value, so the caller's font is left alone; setting a pixel size
    // replaces any point size it had.
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

} // namespace

// openShortcutSettings may be empty; the Customize handler checks it before calling it.
KeyboardShortcutsView::KeyboardShortcutsView(KeymapResolver& keymap, std::function<void()> openShortcutSettings,
                                             QWidget* parent)
    : QDialog(parent), keymap_(keymap), openShortcutSettings_(std::move(openShortcutSettings)) {
    setWindowTitle(ui("Keyboard Shortcuts", "Shortcuts sheet title"));
    // Window-modal blocks input only to the parent's window, not to the whole application.
    setWindowModality(Qt::WindowModal);
    setFixedSize(ShortcutHelpLayout::sheetWidth, ShortcutHelpLayout::sheetHeight);
    setObjectName("KeyboardShortcutsView");
    // The selectors match object names, so the dialog and the cards container (named further down)
    // share Theme::panelBG. The QLabel rule makes every label white unless its own style sheet
    // overrides it, as the subtitle and the action labels do.
    setStyleSheet(QStringLiteral("#KeyboardShortcutsView, #ShortcutCards { background: %1; } QLabel { color: white; }")
                      .arg(Theme::panelBG().name()));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* head = new QHBoxLayout;
    head->setContentsMargins(20, 20, 20, 20);
    head->setSpacing(ShortcutHelpLayout::relatedSpacing);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(ShortcutHelpLayout::tightSpacing);
    auto* title = new QLabel(ui("Keyboard Shortcuts", "Shortcuts sheet title"), this);
    title->setFont(sized(font(), 18, QFont::DemiBold));
    title->setAccessibleName(title->text());
    auto* subtitle = new QLabel(
        ui("Keys pause while a text field or a focused slider has the keyboard.", "Shortcuts sheet subtitle"), this);
    subtitle->setFont(sized(font(), 12, QFont::Normal));
    subtitle->setWordWrap(true);
    subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(Theme::caption())));
    titles->addWidget(title);
    titles->addWidget(subtitle);
    head->addLayout(titles, 1);
    customize_ = new QPushButton(ui("Customize\u2026", "Shortcuts sheet"), this);
    // With auto-default off, Return in the dialog presses neither button.
    customize_->setAutoDefault(false);
    done_ = new QPushButton(ui("Done", "Shortcuts sheet action"), this);
    done_->setAutoDefault(false);
    head->addWidget(customize_, 0, Qt::AlignTop);
    head->addWidget(done_, 0, Qt::AlignTop);
    column->addLayout(head);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet("color: rgba(255,255,255,0.12);");
    column->addWidget(divider);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Keeping the vertical bar always visible means the width left for the cards stays the same
    // whether or not the content overflows.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    // The cards lie on the sheet's own background.
    content->setObjectName("ShortcutCards");
    content->setAttribute(Qt::WA_StyledBackground);
    grid_ = new QGridLayout(content);
    grid_->setContentsMargins(20, 20, 20, 20);
    grid_->setHorizontalSpacing(ShortcutHelpLayout::relatedSpacing);
    grid_->setVerticalSpacing(ShortcutHelpLayout::relatedSpacing);
    grid_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    // Done is the cancel action, so Escape presses it (QDialog's reject).
    connect(done_, &QPushButton::clicked, this, &QDialog::reject);
    // The settings callback runs before the sheet closes itself.
    connect(customize_, &QPushButton::clicked, this, [this] {
        if (openShortcutSettings_) openShortcutSettings_();
        reject();
    });
    // Every change of overrides rebuilds every card. The direct call right after fills the sheet
    // the first time.
    connect(&keymap_, &KeymapResolver::overridesChanged, this, &KeyboardShortcutsView::rebuild);
    rebuild();
}

void KeyboardShortcutsView::rebuild() {
    PerfLog::count("KeyboardShortcutsView.body");
    groups_ = keymap_.catalogGroups();
    // Deleting a card also removes it from the grid layout, so the grid never keeps an item for a
    // card that is gone.
    for (QWidget* card : cards_) delete card;
    cards_.clear();
    // Built once per rebuild and shared by every keys label.
    const QFont mono = [this] {
        QFont f = sized(font(), 12, QFont::DemiBold);
        f.setFamily("monospace");
        f.setStyleHint(QFont::Monospace);
        return f;
    }();
    int index = 0;
    for (const ShortcutGroup& group : groups_) {
        // Created without a parent; grid_->addWidget reparents the card to the content widget.
        auto* card = new QFrame;
        card->setObjectName("ShortcutCard");
        card->setStyleSheet("#ShortcutCard { background: rgba(255,255,255,0.06); border-radius: 8px; }");
        auto* rows = new QVBoxLayout(card);
        rows->setContentsMargins(12, 12, 12, 12);
        rows->setSpacing(ShortcutHelpLayout::tightSpacing);
        // The heading is the group title in upper case.
        auto* heading = new QLabel(QString::fromStdString(group.title).toUpper(), card);
        heading->setFont(sized(font(), 12, QFont::Bold));
        heading->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::accent().name()));
        rows->addWidget(heading);
        for (const ShortcutEntry& entry : group.entries) {
            auto* row = new QHBoxLayout;
            row->setSpacing(ShortcutHelpLayout::tightSpacing);
            // The object names "keys" and "action" are what keysLabel searches for.
            auto* keys = new QLabel(QString::fromStdString(entry.keys), card);
            keys->setObjectName("keys");
            keys->setFont(mono);
            keys->setFixedWidth(ShortcutHelpLayout::keyColumnWidth);
            keys->setWordWrap(true);
            keys->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            auto* action = new QLabel(QString::fromStdString(entry.action), card);
            action->setObjectName("action");
            action->setFont(sized(font(), 12, QFont::Normal));
            action->setStyleSheet("color: rgba(255,255,255,0.82);");
            action->setWordWrap(true);
            action->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            // A screen reader reads the keys label as the keys followed by the action, separated
            // by a comma.
            keys->setAccessibleName(keys->text() + ", " + action->text());
            row->addWidget(keys, 0, Qt::AlignTop);
            row->addWidget(action, 1, Qt::AlignTop);
            rows->addLayout(row);
        }
        // The stretch keeps the rows at the top when a grid row is taller than this card's
        // content.
        rows->addStretch(1);
        // Fills two columns row by row: index 0 goes to (0,0), 1 to (0,1), 2 to (1,0), 3 to (1,1).
        grid_->addWidget(card, index / 2, index % 2);
        cards_.push_back(card);
        ++index;
    }
    // Equal stretch gives the two columns the same width.
    grid_->setColumnStretch(0, 1);
    grid_->setColumnStretch(1, 1);
}

// Pairs the i-th "action" label of a card with its i-th "keys" label, which matches because each
// entry creates its keys label before its action label. Returns the first match across the cards,
// or nullptr when no row has this action text.
QLabel* KeyboardShortcutsView::keysLabel(const QString& action) const {
    for (QWidget* card : cards_) {
        const auto actions = card->findChildren<QLabel*>("action");
        const auto keys = card->findChildren<QLabel*>("keys");
        // Bounding by both sizes keeps the index inside both lists.
        for (qsizetype i = 0; i < actions.size() && i < keys.size(); ++i)
            if (actions[i]->text() == action) return keys[i];
    }
    return nullptr;
}

} // namespace vesk
