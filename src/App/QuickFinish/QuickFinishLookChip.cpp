/*
 * Draws the Quick Finish look chips and groups them under a title. LookChipAppearance::of turns a
 * chip's selected and adjusted flags and the contrast preference into plain drawing values. Each
 * setter stores its value, returns early if it is unchanged, and calls restyle(). restyle()
 * updates the tooltip and the accessible texts from that appearance and schedules a repaint.
 * paintEvent reads the same appearance again: fill and inner border first, then the right-aligned
 * checkmark, the elided title and the "adjusted" badge placed right after it. QuickFinishLookGroup
 * is a column with a supporting-tone title over a layout that callers fill with chips.
 */
#include "App/QuickFinish/QuickFinishLookChip.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "App/Design/AccessibilitySettings.h"
#include "App/Design/Chrome.h"
#include "App/Design/Symbols.h"
#include "App/Design/Theme.h"
#include "App/Inspector/SectionBuilders.h"
#include "Localization/L10n.h"

namespace vesk {

namespace {

// Horizontal and vertical padding inside the chip, the gap between title, badge and checkmark, and
// the corner radius.
constexpr double hPad = 12;
constexpr double vPad = 9;
constexpr double gap = 6;
constexpr double radius = 8;
constexpr double checkSide = 11;
constexpr double badgeHPad = 6;
// Padding inside the badge capsule around its text.
constexpr double badgeVPad = 2;

QString badgeText() { return QString::fromStdString(L10n::tr("adjusted", "Selected starter look has manual changes")); }

} // namespace

QString adjustedLookTooltip() {
    return QString::fromStdString(
        L10n::tr("You adjusted this look manually — your changes are kept", "Adjusted starter look tooltip"));
}

LookChipAppearance LookChipAppearance::of(bool isSelected, bool isAdjusted, bool increasedContrast,
                                          const QString& help) {
    LookChipAppearance a;
    // The adjusted flag only matters on the selected chip. An unselected chip marked adjusted
    // shows no badge and keeps its own help as tooltip.
    const bool adjustedShown = isSelected && isAdjusted;
    a.semibold = isSelected;
    a.showsBadge = adjustedShown;
    a.showsCheckmark = isSelected;
    // Selected chips sit on the accent fill, so their text, checkmark and badge text use a
    // near-opaque black instead of the label colour.
    a.text = isSelected ? QColor::fromRgbF(0, 0, 0, 0.88f) : Theme::label();
    a.fill = isSelected ? Theme::accent() : Theme::surface();
    a.borderWidth = increasedContrast ? 1.5 : 1.0;
    // The selected chip's border is fully transparent, and paintEvent skips the stroke when alpha
    // is zero.
    a.border = isSelected ? QColor(Qt::transparent) : Theme::white(increasedContrast ? 0.45 : 0.12);
    a.tooltip = adjustedShown ? adjustedLookTooltip() : help;
    return a;
}

QuickFinishLookChip::QuickFinishLookChip(const QString& title, bool isSelected, bool isAdjusted, const QString& help,
                                         std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), title_(title), selected_(isSelected), adjusted_(isAdjusted), help_(help),
      action_(std::move(action)) {
    setObjectName(QStringLiteral("lookChip"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setText(title_);
    // The action is optional; a chip built without one still toggles nothing and just ignores the
    // click.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_) action_();
    });
    connect(&AccessibilitySettings::shared(), &AccessibilitySettings::changed, this, [this] { restyle(); });
    // Runs once at construction so the tooltip and accessible texts are set before the chip is
    // first shown.
    restyle();
}

LookChipAppearance QuickFinishLookChip::appearance() const {
    return LookChipAppearance::of(selected_, adjusted_, AccessibilitySettings::shared().increaseContrast(), help_);
}

void QuickFinishLookChip::setTitle(const QString& title) {
    if (title == title_) return;
    title_ = title;
    setText(title);
    // The size hint depends on the title's width, so the layout is asked to query it again.
    updateGeometry();
    restyle();
}

void QuickFinishLookChip::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    restyle();
}

void QuickFinishLookChip::setAdjusted(bool adjusted) {
    if (adjusted == adjusted_) return;
    adjusted_ = adjusted;
    restyle();
}

void QuickFinishLookChip::setHelp(const QString& help) {
    if (help == help_) return;
    help_ = help;
    restyle();
}

void QuickFinishLookChip::restyle() {
    const LookChipAppearance a = appearance();
    if (toolTip() != a.tooltip) setToolTip(a.tooltip);
    // Spoken as a toggle whose state is the selection.
    setAccessibleName(title_);
    // The badge's word is added as the accessible description only when the badge is drawn, so it
    // is spoken exactly when it is seen.
    setAccessibleDescription(a.showsBadge ? badgeText() : QString());
    update();
}

QFont QuickFinishLookChip::titleFont() const {
    return inspectorFont(font(), 13, selected_ ? QFont::DemiBold : QFont::Normal);
}

QFont QuickFinishLookChip::badgeFont() const { return inspectorFont(font(), 9.5, QFont::DemiBold); }

QSize QuickFinishLookChip::sizeHint() const {
    // Always measured in DemiBold, and the badge is always counted, so the hint stays the same
    // when the chip becomes selected or adjusted. Width is 24 of padding + title + 6 + 11 of
    // checkmark + 6 + badge text + 12; height is the tallest of title, badge (text + 4) and
    // checkmark (11), plus 18.
    const QFontMetricsF fm(inspectorFont(font(), 13, QFont::DemiBold));
    const QFontMetricsF bm(badgeFont());
    double width = hPad * 2 + fm.horizontalAdvance(title_) + gap + checkSide;
    width += gap + bm.horizontalAdvance(badgeText()) + 2 * badgeHPad;
    const double content = std::max({fm.height(), bm.height() + 2 * badgeVPad, checkSide});
    return QSize(int(std::ceil(width)), int(std::ceil(content + 2 * vPad)));
}

// A minimum width of 60 lets layouts squeeze the chip well below its hint; paintEvent then elides
// the title to fit.
QSize QuickFinishLookChip::minimumSizeHint() const { return QSize(60, sizeHint().height()); }

void QuickFinishLookChip::paintEvent(QPaintEvent*) {
    const LookChipAppearance a = appearance();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The platform's disabled dimming.
    if (!isEnabled()) p.setOpacity(0.4);
    else if (isDown()) p.setOpacity(0.82);

    // Fill, then the border stroked inside the edge.
    const QRectF box = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    p.fillPath(shape, a.fill);
    if (a.border.alpha() > 0) {
        // A pen is centred on its path, so the rectangle is inset by half the width to keep the
        // stroke inside. For example, width 1.5 insets by 0.75 and the radius becomes 7.25.
        const double half = a.borderWidth / 2;
        QPen pen(a.border, a.borderWidth);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(half, half, -half, -half), radius - half, radius - half);
    }

    const QRectF inner = box.adjusted(hPad, vPad, -hPad, -vPad);
    double trailing = inner.right();
    if (a.showsCheckmark) {
        const QImage check =
            renderSymbol("checkmark", QSizeF(checkSide, checkSide), a.text, devicePixelRatioF());
        const QRectF r(trailing - checkSide, inner.center().y() - checkSide / 2, checkSide, checkSide);
        p.drawImage(r, check);
        // The checkmark takes the trailing edge, and everything to its left must end one gap
        // before it.
        trailing = r.left() - gap;
    }

    p.setPen(a.text);
    const QFont tf = titleFont();
    p.setFont(tf);
    const QFontMetricsF fm(tf);
    double titleRoom = trailing - inner.left();
    const QFont bf = badgeFont();
    const QFontMetricsF bm(bf);
    const double badgeWidth = bm.horizontalAdvance(badgeText()) + 2 * badgeHPad;
    // With the badge shown, the title gives up the badge's width plus a gap, so the badge still
    // fits after an elided title.
    if (a.showsBadge) titleRoom -= badgeWidth + gap;
    // Clamped at zero so a very narrow chip elides to nothing rather than passing a negative
    // width.
    const QString shown = fm.elidedText(title_, Qt::ElideRight, std::max(0.0, titleRoom));
    const double titleWidth = fm.horizontalAdvance(shown);
    // The rect is one point wider than the measured title, so rounding does not clip its last
    // glyph.
    p.drawText(QRectF(inner.left(), inner.top(), titleWidth + 1, inner.height()), Qt::AlignLeft | Qt::AlignVCenter,
               shown);

    if (a.showsBadge) {
        const double h = bm.height() + 2 * badgeVPad;
        // The badge follows the title's drawn width rather than sitting at the right edge, so it
        // stays next to a short title.
        const QRectF badge(inner.left() + titleWidth + gap, inner.center().y() - h / 2, badgeWidth, h);
        QPainterPath capsule;
        capsule.addRoundedRect(badge, h / 2, h / 2);
        p.fillPath(capsule, QColor::fromRgbF(0, 0, 0, 0.16f));
        p.setFont(bf);
        p.setPen(a.text);
        p.drawText(badge, Qt::AlignCenter, badgeText());
    }
}

QuickFinishLookGroup::QuickFinishLookGroup(const QString& title, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    title_ = sectionLabel(this, 11, QFont::DemiBold,
                          chromeToneColor(ChromeTone::supportingText, AccessibilitySettings::shared().increaseContrast()));
    title_->setObjectName(QStringLiteral("lookGroupTitle"));
    title_->setText(title);
    column->addWidget(title_);
    content_ = new QVBoxLayout;
    content_->setContentsMargins(0, 0, 0, 0);
    content_->setSpacing(8);
    column->addLayout(content_);
    // The title's supporting tone depends on the contrast preference and is replaced whenever that
    // preference changes.
    connect(&AccessibilitySettings::shared(), &AccessibilitySettings::changed, this, [this] {
        QPalette pal = title_->palette();
        pal.setColor(QPalette::WindowText,
                     chromeToneColor(ChromeTone::supportingText, AccessibilitySettings::shared().increaseContrast()));
        title_->setPalette(pal);
    });
}

} // namespace vesk
