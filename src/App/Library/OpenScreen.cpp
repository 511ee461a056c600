/*
 * Builds the three stages shown instead of the editor: the open screen with its choose button,
 * status line and recent folder list, a busy view while a folder opens, and a view for a folder
 * with nothing to open. Each view owns a LibraryModel and refreshes its labels from that model's
 * signals (recent folders, status message, folder). Clicks go back to the model or to the
 * chooseFolder callback the caller passes in. The recent list is rebuilt as a whole on every
 * change, and removing a row is queued because the removal destroys that row.
 */
#include "App/Library/OpenScreen.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "App/Controls/PrimaryButton.h"
#include "App/Design/Symbols.h"
#include "App/Design/Theme.h"
#include "App/Library/ChromePanel.h"
#include "Editor/Models/LibraryModel.h"
#include "Localization/L10n.h"

namespace vesk {

namespace {

constexpr const char* kProductName = "Zavon Photo";

// Runs the text through L10n with its translator comment and converts the resulting std::string
// into a QString.
QString ltr(const char* text, const char* comment) { return QString::fromStdString(L10n::tr(text, comment)); }

// The colour goes into a style sheet rather than the font or palette, with alpha on the 0–255
// scale. For example, QColor(255,149,0,217) becomes "color: rgba(255,149,0,217)". The transparent
// background lets the panel or hover tint show through.
QLabel* label(const QString& text, double points, QFont::Weight weight, const QColor& colour, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setPointSizeF(points);
    f.setWeight(weight);
    l->setFont(f);
    l->setStyleSheet(QString("color: rgba(%1,%2,%3,%4); background: transparent;")
                         .arg(colour.red())
                         .arg(colour.green())
                         .arg(colour.blue())
                         .arg(colour.alpha()));
    return l;
}

// The stages other than the editor sit on the opaque panel colour.
void paintPanel(QWidget* w) {
    // Without auto-fill, the Window colour set below would never be painted behind the widget.
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, Theme::panelBG());
    w->setPalette(p);
}

// Renders the named symbol as a square pixmap, with the size truncated to whole pixels, so 20
// gives a 20×20 image centred in the label.
QLabel* symbol(std::string_view name, double size, const QColor& colour, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setPixmap(symbolIcon(name, colour).pixmap(QSize(int(size), int(size))));
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// One recent folder: icon, name and location (or "Unavailable"), and a remove button;
// tinted while the pointer is over it.
class RecentFolderRow : public QWidget {
public:
    // The icon and both text lines sit inside one flat push button, so a click anywhere on the
    // left part opens the folder. The remove button stays a separate sibling on the right.
    RecentFolderRow(const RecentFolderItem& item, std::function<void()> onOpen, std::function<void()> onRemove,
                    QWidget* parent)
        : QWidget(parent) {
        // Needed for enterEvent and leaveEvent to arrive, and they drive the hover tint.
        setAttribute(Qt::WA_Hover);
        setAutoFillBackground(false);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 4, 0);
        row->setSpacing(8);

        // Availability picks every tone in the row and decides whether the location or
        // "Unavailable" is shown.
        const bool available = item.isAvailable();
        const QString name = QString::fromStdString(item.displayName());
        auto* open = new QPushButton(this);
        open->setFlat(true);
        open->setCursor(Qt::PointingHandCursor);
        open->setAccessibleName(QString::fromStdString(
            L10n::trf("Open “%@”", {item.displayName()}, "Open screen recent folder open accessibility")));
        open->setStyleSheet("QPushButton { border: none; background: transparent; text-align: left; }");
        // A layout placed directly on the button, so the icon and texts are children drawn over
        // the button's own area.
        auto* inner = new QHBoxLayout(open);
        inner->setContentsMargins(12, 10, 12, 10);
        inner->setSpacing(12);
        inner->addWidget(symbol("folder", 20, available ? Theme::white(0.6) : QColor(255, 149, 0, 191), open));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* nameLabel = label(name, 13, QFont::Normal, available ? Theme::white(1) : Theme::white(0.55), open);
        auto* where = label(available ? QString::fromStdString(item.pathLabel())
                                      : ltr("Unavailable", "Open screen recent folder missing/unmounted"),
                            11, QFont::Normal, available ? Theme::white(0.45) : QColor(255, 149, 0, 217), open);
        // A long location keeps its end visible.
        where->setText(where->fontMetrics().elidedText(where->text(), Qt::ElideLeft, 360));
        // Both labels let clicks pass through to the button below; otherwise a click on the text
        // would never open the folder.
        nameLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        where->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(nameLabel);
        texts->addWidget(where);
        inner->addLayout(texts, 1);
        // Keeps the two text lines plus the 10-pixel top and bottom margins from being squeezed.
        open->setMinimumHeight(52);
        row->addWidget(open, 1);
        connect(open, &QPushButton::clicked, this, [onOpen] { onOpen(); });

        remove_ = new QToolButton(this);
        remove_->setAutoRaise(true);
        remove_->setToolTip(ltr("Remove from Recents", "Open screen remove recent"));
        remove_->setAccessibleName(QString::fromStdString(
            L10n::trf("Remove “%@” from Recents", {item.displayName()}, "Open screen remove recent accessibility")));
        remove_->setStyleSheet("QToolButton { border: none; padding: 6px; background: transparent; }");
        // Gives the remove icon its faint resting tone before any hover has happened.
        setRemoveTone(false);
        row->addWidget(remove_);
        // Removing destroys this row: leave the click's handler first.
        connect(remove_, &QToolButton::clicked, this,
                [onRemove] { QMetaObject::invokeMethod(qApp, onRemove, Qt::QueuedConnection); });
    }

protected:
    void enterEvent(QEnterEvent*) override { setHovering(true); }
    void leaveEvent(QEvent*) override { setHovering(false); }
    // Paints only while hovering: a rounded rectangle at 8% white over the whole row, with no
    // outline.
    void paintEvent(QPaintEvent*) override {
        if (!hovering_) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::white(0.08));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }

private:
    // Returns early on a repeated state, so repeated enter or leave events cause no extra repaint.
    void setHovering(bool on) {
        if (hovering_ == on) return;
        hovering_ = on;
        setRemoveTone(on);
        update();
    }
    // The remove icon uses white at 0.55 while the pointer is over the row and 0.28 otherwise.
    void setRemoveTone(bool on) { remove_->setIcon(symbolIcon("xmark.circle", Theme::white(on ? 0.55 : 0.28))); }

    QToolButton* remove_ = nullptr;
    bool hovering_ = false;
};

} // namespace

// The card sits between stretches of factor 1 above and 2 below, so it rests above centre. With
// 300 spare pixels, 100 go above and 200 below. Its width stays between 460 and 560.
OpenScreen::OpenScreen(std::unique_ptr<LibraryModel> library, std::function<void()> chooseFolder, QWidget* parent)
    : QWidget(parent), library_(std::move(library)) {
    paintPanel(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new ChromePanel(ChromeSurfaceShape::roundedRect, this);
    card->setMaximumWidth(560);
    card->setMinimumWidth(460);
    outer->addStretch(1);
    outer->addWidget(card, 0, Qt::AlignHCenter);
    outer->addStretch(2);

    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 20, 16, 20);
    column->setSpacing(0);
    column->addWidget(symbol("wand.and.stars", 52, Theme::accent(), card));
    column->addSpacing(8);
    auto* title = label(kProductName, 30, QFont::Bold, Theme::white(0.95), card);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    column->addSpacing(8);
    auto* subtitle = label(
        ltr("Open a folder of supported images to develop — LUTs, crop, and eye enhancement.", "Open screen subtitle"),
        10, QFont::Normal, Theme::caption(), card);
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setWordWrap(true);
    column->addWidget(subtitle);
    column->addSpacing(24);
    auto* choose = new PrimaryButton(ltr("Choose Folder…", "Open screen"), card);
    connect(choose, &QAbstractButton::clicked, this, [chooseFolder] { chooseFolder(); });
    column->addWidget(choose, 0, Qt::AlignHCenter);
    // Starts with no text; updateStatus at the end of the constructor sets both its text and its
    // visibility.
    status_ = label({}, 11, QFont::Normal, QColor(255, 149, 0, 217), card);
    status_->setAlignment(Qt::AlignCenter);
    status_->setWordWrap(true);
    column->addSpacing(16);
    column->addWidget(status_);
    column->addSpacing(24);

    auto* heading = label(ltr("RECENT", "Open screen recent list heading"), 9, QFont::DemiBold, Theme::caption(), card);
    heading->setContentsMargins(4, 0, 0, 0);
    column->addWidget(heading);
    column->addSpacing(8);

    // The empty state and the scroll list are never shown together; rebuildRows switches between
    // them.
    emptyState_ = new QWidget(card);
    auto* empty = new QVBoxLayout(emptyState_);
    empty->setContentsMargins(4, 0, 4, 0);
    empty->setSpacing(8);
    auto* none = label(
        ltr("No recent folders", "Open screen empty recent list"), 12, QFont::Normal,
        [] {
            QColor c = Theme::label();
            c.setAlphaF(c.alphaF() * 0.75);
            return c;
        }(),
        emptyState_);
    auto* hint =
        label(ltr("Choose a folder to start developing — it will appear here.", "Open screen empty recent hint"), 10,
              QFont::Normal, Theme::caption(), emptyState_);
    hint->setWordWrap(true);
    empty->addWidget(none);
    empty->addWidget(hint);
    column->addWidget(emptyState_);

    auto* scroll = new QScrollArea(card);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setMaximumWidth(460);
    scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    list_ = scroll;
    // The holder's layout ends with a stretch. Rows are inserted in front of it, so the stretch
    // stays last and keeps the rows packed at the top.
    auto* holder = new QWidget;
    rows_ = new QVBoxLayout(holder);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(2);
    rows_->addStretch(1);
    scroll->setWidget(holder);
    column->addWidget(scroll, 1);
    column->addStretch(0);
    column->addSpacing(16);

    // Both signals are connected before the first rebuild and status read, so any change after
    // construction reaches the screen.
    connect(library_.get(), &LibraryModel::recentFoldersChanged, this, &OpenScreen::rebuildRows);
    connect(library_.get(), &LibraryModel::statusMessageChanged, this, &OpenScreen::updateStatus);
    rebuildRows();
    updateStatus();
}

// Reloading here brings in changes made to the recents file while this screen was hidden; the
// reload reaches the rows through recentFoldersChanged.
void OpenScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each appearance reads the list again from its file.
    library_->loadRecentFolders();
}

OpenScreen::~OpenScreen() = default;

// Subtracts the trailing stretch, which the layout counts as an item.
int OpenScreen::rowCount() const { return rows_->count() - 1; }
// Reports an empty string while the label is hidden, even if it still holds old text.
QString OpenScreen::statusText() const { return status_->isHidden() ? QString() : status_->text(); }

// Takes every item except the trailing stretch. Row widgets are freed later by the event loop,
// while their layout items are deleted at once.
void OpenScreen::rebuildRows() {
    while (rows_->count() > 1) {
        auto* item = rows_->takeAt(0);
        if (auto* w = item->widget()) w->deleteLater();
        delete item;
    }
    const auto& items = library_->recentFolders();
    int index = 0;
    // Each callback captures its own copy of the item, so a row stays valid after the model
    // replaces its list.
    for (const auto& item : items) {
        auto* row = new RecentFolderRow(
            item, [this, item] { library_->openRecentFolder(item); }, [this, item] { library_->removeRecentFolder(item); },
            list_);
        rows_->insertWidget(index++, row);
    }
    // A list of 3 rows gets 3×56 = 168 pixels; from 7 rows on (392) it is capped at 340 and
    // scrolls.
    emptyState_->setVisible(items.empty());
    list_->setVisible(!items.empty());
    // The list grows with its rows and scrolls past a comfortable height.
    list_->setFixedHeight(std::min(int(items.size()) * 56, 340));
}

// With no message the label is hidden rather than shown empty, so it takes no space in the card.
void OpenScreen::updateStatus() {
    const auto& message = library_->statusMessage();
    status_->setText(message ? QString::fromStdString(*message) : QString());
    status_->setVisible(message.has_value());
}

// A range of 0 to 0 puts the progress bar into its indeterminate busy mode, with no percentage.
FolderOpeningView::FolderOpeningView(std::unique_ptr<LibraryModel> library, QWidget* parent)
    : QWidget(parent), library_(std::move(library)) {
    paintPanel(this);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(14);
    column->addStretch(1);
    auto* busy = new QProgressBar(this);
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(160);
    column->addWidget(busy, 0, Qt::AlignHCenter);
    auto* text =
        label(ltr("Importing cull metadata…", "Folder-opening progress"), 14, QFont::DemiBold, Theme::title(), this);
    column->addWidget(text, 0, Qt::AlignHCenter);
    auto* folder = label({}, 10, QFont::Normal, Theme::caption(), this);
    column->addWidget(folder, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // Shows only the last path component of the opening folder and hides the line when there is no
    // folder. It runs once now and again on every folderChanged.
    auto update = [this, folder] {
        const auto f = library_->folder();
        folder->setText(f ? QString::fromStdString(f->filename().string()) : QString());
        folder->setVisible(f.has_value());
    };
    connect(library_.get(), &LibraryModel::folderChanged, this, update);
    update();
}

FolderOpeningView::~FolderOpeningView() = default;

// The model's status message takes priority when present. Otherwise the fallback sentence fills %@
// with the product name.
QString emptyFolderReason(const std::optional<std::string>& statusMessage) {
    if (statusMessage) return QString::fromStdString(*statusMessage);
    return QString::fromStdString(
        L10n::trf("This folder has no supported images %@ can open.", {kProductName}, "Empty folder fallback"));
}

// Builds a centred column: folder symbol, title, wrapped reason and a button that hands off to
// chooseFolder.
EmptyFolderView::EmptyFolderView(std::unique_ptr<LibraryModel> library, std::function<void()> chooseFolder, QWidget* parent)
    : QWidget(parent), library_(std::move(library)) {
    paintPanel(this);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(14);
    column->addStretch(1);
    column->addWidget(symbol("folder", 46, Theme::accent(), this), 0, Qt::AlignHCenter);
    column->addWidget(
        label(ltr("No supported images here", "Empty folder title"), 20, QFont::DemiBold, Theme::title(), this), 0,
        Qt::AlignHCenter);
    reason_ = label({}, 10, QFont::Normal, Theme::caption(), this);
    reason_->setWordWrap(true);
    reason_->setAlignment(Qt::AlignCenter);
    // A fixed width lets the wrapped text take the height its lines need.
    reason_->setFixedWidth(440);
    column->addWidget(reason_, 0, Qt::AlignHCenter);
    column->addSpacing(4);
    auto* choose = new PrimaryButton(ltr("Choose Another Folder…", "Empty folder"), this);
    connect(choose, &QAbstractButton::clicked, this, [chooseFolder] { chooseFolder(); });
    column->addWidget(choose, 0, Qt::AlignHCenter);
    column->addStretch(1);
    connect(library_.get(), &LibraryModel::statusMessageChanged, this, &EmptyFolderView::updateReason);
    updateReason();
}

EmptyFolderView::~EmptyFolderView() = default;

// Returns the text last set by updateReason.
QString EmptyFolderView::reasonText() const { return reason_->text(); }

// The text must be set before the height is measured, because heightForWidth measures the current
// text at the label's fixed 440-pixel width.
void EmptyFolderView::updateReason() {
    reason_->setText(emptyFolderReason(library_->statusMessage()));
    // A centred item gets no height-for-width from its layout: ask for the wrapped
    // text's height outright.
    reason_->setMinimumHeight(reason_->heightForWidth(reason_->width()));
}

} // namespace vesk
