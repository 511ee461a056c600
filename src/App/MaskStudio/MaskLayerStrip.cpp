/*
 * Builds and keeps the mask layer strip: a scroll area whose row holds the whole-image chip, one
 * MaskLayerChip per local mask, and a trailing stretch. MaskLayerStripSnapshot::current reads the
 * recipe, the selection and the contrast setting. MaskLayerStrip::apply compares that snapshot
 * with the last one, drops chips whose masks are gone, then creates or updates the rest and moves
 * each to its recipe position. Chips report focus changes and Tab presses back to the strip, which
 * tracks the focused chip and turns Tab into a selection change through the model. Clicks and
 * hovering go straight to the model.
 */
#include "App/MaskStudio/MaskLayerStrip.h"

#include <algorithm>
#include <functional>

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include "App/Design/Symbols.h"
#include "App/Design/Theme.h"
#include "App/Inspector/AdjustmentTargetBanner.h"
#include "App/Inspector/SectionBuilders.h"
#include "App/MaskStudio/MaskStudioStyle.h"
#include "Editor/Masks/MaskPresentation.h"
#include "Editor/Masks/MaskStudioRules.h"
#include "Editor/Models/MasksModel.h"
#include "Localization/L10n.h"
#include "Platform/Foundation/PerfLog.h"

namespace vesk {

namespace {

// Translation comment passed with both selection-state strings, so the whole-image chip and the
// mask chips share one translation.
const char* kSelectionState = "Accessibility selection state";

QString selectionValue(bool selected) {
    return maskstudio::tr(selected ? "Selected" : "Not selected", kSelectionState);
}

// Fills, then strokes, a pill over the whole widget. The rect is inset by half the border width so
// the stroke, which is centred on the edge, stays inside the widget. The radius is half the
// height, so the ends are semicircles: a 100×28 widget with a 2-point border draws in (1, 1, 98,
// 26) with radius 13.
void paintCapsule(QWidget* w, const ChipAppearance& a) {
    QPainter p(w);
    p.setRenderHint(QPainter::Antialiasing);
    const double inset = a.borderWidth / 2;
    const QRectF r = QRectF(w->rect()).adjusted(inset, inset, -inset, -inset);
    const double radius = r.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(a.fill);
    p.drawRoundedRect(r, radius, radius);
    p.setPen(QPen(a.border, a.borderWidth));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, radius, radius);
}

// Renders at the label's device pixel ratio so the symbol stays sharp on high-density screens. It
// also records the symbol's name on the label as the dynamic property "symbol".
void showSymbol(QLabel* label, std::string_view symbol, double points, const QColor& colour) {
    const qreal dpr = label->devicePixelRatioF();
    label->setPixmap(QPixmap::fromImage(renderSymbol(symbol, QSizeF(points, points), colour, dpr)));
    label->setProperty("symbol", QString::fromUtf8(symbol.data(), qsizetype(symbol.size())));
}

// Labels inside a chip button ignore the mouse, so presses over the icon or text reach the button
// and count as its clicks.
QLabel* passiveLabel(QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

// Both overloads give chip text the same 11-point font, demibold when the appearance asks for it.
// A plain label takes its colour through the studio helper, an elided label through its own
// setter.
void styleText(QLabel* text, const ChipAppearance& a) {
    text->setFont(inspectorFont(text->font(), 11, a.semibold ? QFont::DemiBold : QFont::Normal));
    maskstudio::setColour(text, a.foreground);
}

void styleText(ElidedLabel* text, const ChipAppearance& a) {
    text->setFont(inspectorFont(text->font(), 11, a.semibold ? QFont::DemiBold : QFont::Normal));
    text->setColour(a.foreground);
}

// The chips' row inside the strip's scroll area. A chip added, or one whose label grew,
// has its place only once the row was laid out again (and the scroll area sized it), so
// the row says each time it was.
class MaskChipRow : public QWidget {
public:
    MaskChipRow(std::function<void()> laidOut, QWidget* parent) : QWidget(parent), laidOut_(std::move(laidOut)) {}

protected:
    bool event(QEvent* event) override {
        const bool handled = QWidget::event(event);
        // The row's layout has placed the chips before the row sees either event.
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize) laidOut_();
        return handled;
    }

private:
    std::function<void()> laidOut_;
};

} // namespace

// Builds one chip entry per local, in recipe order. A chip shows the operand badge when the
// local's effective mask operands are not empty. apply() compares this value with the previous
// snapshot to skip unchanged input.
MaskLayerStripSnapshot MaskLayerStripSnapshot::current(const MasksModel& model, bool increasedContrast) {
    MaskLayerStripSnapshot s;
    for (const LocalAdjustment& local : model.recipe().locals)
        s.chips.push_back({local.id, MaskPresentation::label(local), std::string(MaskPresentation::symbolName(local)),
                           !local.effectiveMaskOperands().empty()});
    s.selectedID = model.selectedMaskID();
    s.increasedContrast = increasedContrast;
    return s;
}

// The button itself takes no focus, because the surrounding mask chip holds keyboard focus; the
// whole-image chip overrides this for its button. Content goes in a zero-margin row with 6 points
// between icon, text and badge.
ChipButton::ChipButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
}

// Sized by its content row, so the chip grows with its label.
QSize ChipButton::sizeHint() const { return layout()->sizeHint(); }

// --- Whole image -----------------------------------------------------------------------

WholeImageChip::WholeImageChip(MasksModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    // Fixed size: the whole-image chip never narrows, unlike the mask chips.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    button_ = new ChipButton(this);
    button_->setFocusPolicy(Qt::TabFocus);
    icon_ = passiveLabel(button_);
    text_ = passiveLabel(button_);
    text_->setText(maskstudio::tr("Whole image", "Whole-image layer chip"));
    button_->layout()->addWidget(icon_);
    button_->layout()->addWidget(text_);
    button_->setToolTip(maskstudio::tr("Edit the whole image again", "Whole-image chip tooltip"));
    button_->setAccessibleName(maskstudio::tr("Whole image", "Whole-image layer chip"));
    row->addWidget(button_);
    // Clearing the selected mask is what makes the whole image the edit target again.
    connect(button_, &QAbstractButton::clicked, this, [this] { model_.setSelectedMaskID(std::nullopt); });
    // Starts drawn as selected, matching no mask selected, until the strip's first apply sets the
    // real state.
    apply(true, false);
}

// Stores the two flags that paintEvent reads, restyles icon, text and accessible description from
// the same appearance, then schedules a repaint.
void WholeImageChip::apply(bool selected, bool increasedContrast) {
    selected_ = selected;
    hc_ = increasedContrast;
    const ChipAppearance a = chipAppearance(selected, increasedContrast);
    showSymbol(icon_, "photo", 11, a.foreground);
    styleText(text_, a);
    button_->setAccessibleDescription(selectionValue(selected));
    update();
}

void WholeImageChip::paintEvent(QPaintEvent*) { paintCapsule(this, chipAppearance(selected_, hc_)); }

// --- Mask chip ---------------------------------------------------------------------------

MaskLayerChip::MaskLayerChip(MasksModel& model, MaskLayerStrip& strip, QWidget* parent)
    : QWidget(parent), model_(model), strip_(strip) {
    // The chip, not its inner button, takes Tab focus, so FocusIn, FocusOut and Tab presses all
    // reach event() below.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    // As wide as its label asks, narrower when the strip is short of room.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 7, 6);
    row->setSpacing(4);
    select_ = new ChipButton(this);
    select_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    icon_ = passiveLabel(select_);
    text_ = new ElidedLabel(select_);
    text_->setAttribute(Qt::WA_TransparentForMouseEvents);
    text_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    badge_ = passiveLabel(select_);
    select_->layout()->addWidget(icon_);
    select_->layout()->addWidget(text_);
    select_->layout()->addWidget(badge_);
    row->addWidget(select_);
    remove_ = maskstudio::iconButton("xmark", Theme::label(), 8, this);
    remove_->setFixedSize(14, 14);
    remove_->setToolTip(maskstudio::tr("Remove this mask", "Remove selected mask tooltip"));
    row->addWidget(remove_);
    // The identifier is read at click time from the last snapshot applied to this chip.
    connect(select_, &QAbstractButton::clicked, this, [this] { model_.selectMaskFromStrip(chip_.id); });
    connect(remove_, &QToolButton::clicked, this, [this] {
        const std::string id = chip_.id;
        model_.removeMask(id);
    });
}

// Everything shown comes from the arguments. The chip keeps only the snapshot and the two flags,
// which paintEvent and the border accessors read back.
void MaskLayerChip::apply(const MaskChipSnapshot& chip, bool selected, bool increasedContrast) {
    chip_ = chip;
    selected_ = selected;
    hc_ = increasedContrast;
    const ChipAppearance a = chipAppearance(selected, increasedContrast);
    showSymbol(icon_, chip.symbol, 11, a.foreground);
    text_->setText(QString::fromStdString(chip.label));
    styleText(text_, a);
    // Narrowed, a label keeps its first few letters before the ellipsis.
    const QFontMetrics metrics(text_->font());
    const QString label = QString::fromStdString(chip.label);
    // Example: "Radial 2" gets the width of "Radi…" as its minimum. A short label such as "Sky" is
    // narrower than "Sky…", so it keeps its full width.
    text_->setMinimumWidth(
        std::min(metrics.horizontalAdvance(label), metrics.horizontalAdvance(label.left(4) + QChar(0x2026))));
    showSymbol(badge_, "plus.forwardslash.minus", 8, a.foreground);
    // The badge marks a mask that has combination operands.
    badge_->setVisible(chip.hasOperands);
    maskstudio::setSymbol(remove_, "xmark", a.foreground);
    select_->setToolTip(QString::fromStdString(L10n::trf("Select mask: %@", {chip.label}, "Mask layer chip tooltip")));
    select_->setAccessibleName(
        QString::fromStdString(L10n::trf("Mask %@", {chip.label}, "Mask layer chip accessibility label")));
    select_->setAccessibleDescription(selectionValue(selected));
    remove_->setAccessibleName(
        QString::fromStdString(L10n::trf("Remove mask %@", {chip.label}, "Remove mask chip accessibility label")));
    update();
}

// Both accessors recompute from the same appearance that paintEvent uses, so they match what is
// drawn.
double MaskLayerChip::borderWidth() const { return chipAppearance(selected_, hc_).borderWidth; }
QColor MaskLayerChip::borderColour() const { return chipAppearance(selected_, hc_).border; }

bool MaskLayerChip::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress: {
        // Qt would move focus on Tab before keyPressEvent is reached.
        auto* key = static_cast<QKeyEvent*>(event);
        // Backtab, or Tab with Shift held, counts as backward. When the strip declines because no
        // chip is focused or there is no target, the event goes on to Qt's normal focus traversal.
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
            strip_.handleTab(key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier))) {
            event->accept();
            return true;
        }
        break;
    }
    // Focus changes are reported by identifier, so the strip knows which mask chip has focus.
    case QEvent::FocusIn: strip_.chipFocusChanged(chip_.id, true); break;
    case QEvent::FocusOut: strip_.chipFocusChanged(chip_.id, false); break;
    // The chip's own enter and leave: moving onto its buttons stays inside the chip.
    case QEvent::Enter: model_.setHoverHighlight(HoverTarget::mask(chip_.id)); break;
    case QEvent::Leave: model_.setHoverHighlight(std::nullopt); break;
    default: break;
    }
    return QWidget::event(event);
}

void MaskLayerChip::paintEvent(QPaintEvent*) {
    paintCapsule(this, chipAppearance(selected_, hc_));
    // A dotted inset outline marks keyboard focus. chipFocusChanged repaints the chip so the
    // outline appears and disappears.
    if (hasFocus()) {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Theme::white(0.5), 1, Qt::DotLine));
        const QRectF r = QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5);
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
}

// --- Strip -------------------------------------------------------------------------------

MaskLayerStrip::MaskLayerStrip(MasksModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    // Fixed height. Both scroll bars are hidden, so the strip scrolls only through
    // ensureWidgetVisible.
    setFixedHeight(44);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* scroll = scroll_ = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A resizable widget keeps the row at least as wide as the viewport, so Maximum-policy chips
    // narrow to their minimum widths before the row overflows and has to scroll.
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setAutoFillBackground(false);
    // The row calls revealSelectedChip after each layout or resize, once the chips' positions are
    // final.
    auto* content = new MaskChipRow([this] { revealSelectedChip(); }, scroll);
    content->setAutoFillBackground(false);
    row_ = new QHBoxLayout(content);
    row_->setContentsMargins(10, 0, 10, 0);
    row_->setSpacing(6);
    // The whole-image chip stays first and the stretch stays last. apply() inserts mask chips
    // between them, so the chips stay packed to the left.
    whole_ = new WholeImageChip(model_, content);
    row_->addWidget(whole_, 0, Qt::AlignVCenter);
    row_->addStretch(1);
    scroll->setWidget(content);
    maskstudio::makeSeeThrough(scroll);
    outer->addWidget(scroll);
}

// The scroll area parents the row, and through it every chip. Deleting it here destroys the chips
// while the strip's members, which their focus handling reaches through chipFocusChanged, still
// exist.
MaskLayerStrip::~MaskLayerStrip() { delete scroll_; }

// Relies on ids_ and chips_ holding the same identifiers, which apply() keeps true; at() throws if
// one is missing.
std::vector<MaskLayerChip*> MaskLayerStrip::chips() const {
    std::vector<MaskLayerChip*> out;
    for (const auto& id : ids_) out.push_back(chips_.at(id));
    return out;
}

// Null for an identifier that has no chip.
MaskLayerChip* MaskLayerStrip::chip(const std::string& id) const {
    const auto it = chips_.find(id);
    return it == chips_.end() ? nullptr : it->second;
}

void MaskLayerStrip::apply(const MaskLayerStripSnapshot& s) {
    // applied_ makes the first call build the strip even when its snapshot equals the
    // default-constructed last_.
    if (applied_ && s == last_) return;
    applied_ = true;
    last_ = s;
    PerfLog::count("MaskLayerStrip.body");

    whole_->apply(!s.selectedID.has_value(), s.increasedContrast);
    std::vector<std::string> ids;
    for (const auto& c : s.chips) ids.push_back(c.id);
    // Chips of removed masks go; a chip stays with its mask across edits.
    for (auto it = chips_.begin(); it != chips_.end();) {
        if (std::find(ids.begin(), ids.end(), it->first) == ids.end()) {
            // Forgets focus on a chip that is going away, so handleTab never starts from a missing
            // chip.
            if (focusedChipID_ == it->first) focusedChipID_.reset();
            // The chip is hidden at once so it leaves the strip now. deleteLater defers its
            // destruction to the event loop, so a chip whose own click handler led here is not
            // destroyed while that handler is still running.
            it->second->hide();
            it->second->deleteLater();
            it = chips_.erase(it);
        } else {
            ++it;
        }
    }
    QWidget* content = whole_->parentWidget();
    for (std::size_t i = 0; i < s.chips.size(); ++i) {
        const auto& c = s.chips[i];
        // operator[] inserts a null entry for a new identifier, and the next line fills it with a
        // chip parented to the row.
        MaskLayerChip*& chip = chips_[c.id];
        if (!chip) chip = new MaskLayerChip(model_, *this, content);
        chip->apply(c, s.selectedID == c.id, s.increasedContrast);
        // Layout index 0 is the whole-image chip, so mask i sits at i + 1: the third mask (i = 2)
        // goes to index 3, ahead of the stretch. A chip is moved only when it is out of place,
        // which spares a relayout.
        const int at = static_cast<int>(i) + 1;
        if (row_->indexOf(chip) != at) {
            row_->removeWidget(chip);
            row_->insertWidget(at, chip, 0, Qt::AlignVCenter);
        }
        chip->show();
    }
    ids_ = std::move(ids);
    // Reveals now as well; the row's layout callback repeats this once new or resized chips have
    // their final places.
    revealSelectedChip();
    // Focus follows the recipe order.
    QWidget* previous = whole_->button();
    for (const auto& id : ids_) {
        // Chains focus from the whole-image button to the first mask chip and on, so Tab from the
        // whole-image chip enters the masks in recipe order.
        QWidget::setTabOrder(previous, chips_.at(id));
        previous = chips_.at(id);
    }
}

void MaskLayerStrip::revealSelectedChip() {
    // There is nothing to reveal before the first apply, or while the whole image is selected. The
    // 10-point horizontal margin matches the row's side margins.
    if (!applied_ || !last_.selectedID) return;
    if (MaskLayerChip* selected = chip(*last_.selectedID)) scroll_->ensureWidgetVisible(selected, 10, 0);
}

bool MaskLayerStrip::handleTab(bool backward) {
    // Only a focused mask chip handles Tab; otherwise, as on the whole-image chip, Qt moves focus
    // itself.
    if (!focusedChipID_) return false;
    const auto target = backward ? MaskSelectionCycler::previous(focusedChipID_, ids_)
                                 : MaskSelectionCycler::next(focusedChipID_, ids_);
    // When the cycler gives no target, Tab is left to Qt as well.
    if (!target) return false;
    focusedChipID_ = target;
    if (MaskLayerChip* c = chip(*target)) c->setFocus(backward ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    focusedChipID_ = target;
    // The model is told last, so the selection change arrives after focus already sits on the
    // target chip.
    model_.selectMaskFromStrip(*target);
    return true;
}

void MaskLayerStrip::chipFocusChanged(const std::string& id, bool focused) {
    // A focus-out clears the record only when it is for the recorded chip, so a late focus-out
    // from the previous chip cannot erase the chip that just gained focus. The repaint shows or
    // hides the focus outline.
    if (focused) focusedChipID_ = id;
    else if (focusedChipID_ == id) focusedChipID_.reset();
    if (MaskLayerChip* c = chip(id)) c->update();
}

} // namespace vesk
