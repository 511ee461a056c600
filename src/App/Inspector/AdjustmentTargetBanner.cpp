/*
 * Builds the inspector's target strip, plus the one-line ElidedLabel used for its kicker and
 * title. The constructor lays out the widgets once; apply rewrites icon, texts, colours,
 * visibility and the accessible description from a snapshot, and returns early when it equals the
 * last one. paintEvent reads the mode from that stored snapshot, so the background follows
 * whatever apply last received.
 */
#include "App/Inspector/AdjustmentTargetBanner.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "App/Design/Symbols.h"
#include "App/Design/Theme.h"
#include "App/Inspector/EditorControlAccessibility.h"
#include "App/Inspector/InspectorButtons.h"
#include "Editor/Models/InspectorModel.h"
#include "App/Inspector/SectionBuilders.h"
#include "Platform/Foundation/PerfLog.h"
#include "Localization/L10n.h"

namespace vesk {

namespace {

QString bannerTr(const char* key, const char* comment) { return QString::fromStdString(L10n::tr(key, comment)); }

void setBannerForeground(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    w->setPalette(p);
}

} // namespace

ElidedLabel::ElidedLabel(QWidget* parent) : QWidget(parent), colour_(Qt::white) {
    // Ignored width lets the layout squeeze the label below its text width, which is what makes
    // elision happen; the height stays at one line.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
    if (text_ == text) return;
    text_ = text;
    // sizeHint depends on the text's width, so the layout must ask again.
    updateGeometry();
    update();
}

void ElidedLabel::setColour(const QColor& colour) {
    colour_ = colour;
    update();
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics m(font());
    return QSize(m.horizontalAdvance(text_), m.height());
}

// A zero minimum width lets the layout shrink the label to nothing; the ellipsis covers the cut.
QSize ElidedLabel::minimumSizeHint() const { return QSize(0, QFontMetrics(font()).height()); }

// Elided again on every call at the current width, so a resize shows more or less of the text with
// no stored state.
QString ElidedLabel::shownText() const { return QFontMetrics(font()).elidedText(text_, Qt::ElideRight, width()); }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(colour_);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shownText());
}

AdjustmentTargetBanner::AdjustmentTargetBanner(InspectorModel& editor, QWidget* parent)
    : QWidget(parent), editor_(editor) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(12, 10, 12, 10);
    stack->setSpacing(6);

    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    icon_ = new QLabel(this);
    icon_->setFixedWidth(18);
    icon_->setAlignment(Qt::AlignCenter);
    line->addWidget(icon_);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(1);
    kicker_ = new ElidedLabel(this);
    kicker_->setObjectName(QStringLiteral("bannerKicker"));
    kicker_->setFont(inspectorFont(font(), 10, QFont::DemiBold));
    texts->addWidget(kicker_);
    title_ = new ElidedLabel(this);
    title_->setObjectName(QStringLiteral("bannerTitle"));
    title_->setFont(inspectorFont(font(), 13, QFont::DemiBold));
    title_->setColour(Theme::white(0.96));
    texts->addWidget(title_);
    // Stretch 1 gives the texts all spare width, so the return button keeps its size and the
    // labels elide instead.
    line->addLayout(texts, 1);
    line->addSpacing(6);

    return_ = new InspectorButton("", bannerTr("Whole image", "Return to global adjustments"), this,
                                  InspectorButton::Size::small);
    return_->setObjectName(QStringLiteral("bannerReturn"));
    return_->setFont(inspectorFont(font(), 10, QFont::DemiBold));
    return_->setToolTip(bannerTr("Edit the whole image again", "Return to global tooltip"));
    return_->setTint(Theme::white(0.92));
    connect(return_, &QPushButton::clicked, this, [this] { editor_.clearSelectedMask(); });
    line->addWidget(return_, 0, Qt::AlignVCenter);
    stack->addLayout(line);

    footnote_ = new QLabel(this);
    footnote_->setObjectName(QStringLiteral("bannerFootnote"));
    footnote_->setWordWrap(true);
    footnote_->setFont(inspectorFont(font(), 10));
    setBannerForeground(footnote_, Theme::white(0.45));
    footnote_->setText(
        bannerTr("Light, Color, HSL and the curve apply to the entire photo.", "Global target banner scope"));
    stack->addWidget(footnote_);
}

void AdjustmentTargetBanner::apply(const TargetBannerSnapshot& snapshot) {
    // applied_ makes the first call run even though last_ starts as an equal, global default;
    // afterwards an equal snapshot leaves the widgets untouched.
    if (applied_ && snapshot == last_) return;
    applied_ = true;
    last_ = snapshot;
    PerfLog::count("AdjustmentTargetBanner.body");

    // Mask mode is exactly "a label is present"; isMaskMode uses the same test on last_.
    const bool mask = snapshot.maskLabel.has_value();
    const QColor iconColour = mask ? Theme::accent() : Theme::white(0.72);
    icon_->setPixmap(QPixmap::fromImage(
        renderSymbol(mask ? "square.dashed.inset.filled" : "photo", QSizeF(14, 14), iconColour, devicePixelRatioF())));
    kicker_->setText(mask ? bannerTr("These sliders apply only to", "Mask target banner kicker")
                          : bannerTr("These sliders apply to", "Global target banner kicker"));
    kicker_->setColour(mask ? Theme::accent() : Theme::white(0.55));
    const QString title =
        mask ? QString::fromStdString(*snapshot.maskLabel) : bannerTr("the whole image", "Global target banner title");
    title_->setText(title);
    // The mask label may be elided, so the tooltip carries it in full; the global title is fixed
    // text and gets none.
    title_->setToolTip(mask ? title : QString());
    // The return button and the footnote swap, so only one of them shows at a time.
    return_->setVisible(mask);
    footnote_->setVisible(!mask);

    AccessibleOverride o;
    o.role = QAccessible::Grouping;
    o.name = mask ? bannerTr("Adjustments apply to the selected mask", "Mask target banner accessibility")
                  : bannerTr("Adjustments apply to the whole image", "Global target banner accessibility");
    o.value = title;
    // The combined element keeps the button's action.
    if (mask) o.press = [this] { editor_.clearSelectedMask(); };
    setAccessibleOverride(this, std::move(o));
    // Repaints the background, whose fill depends on the mode just stored in last_.
    update();
}

void AdjustmentTargetBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool mask = isMaskMode();
    QColor fill = mask ? Theme::accent() : Qt::white;
    // A visible accent tint (alpha 0.18) in mask mode, a faint white (alpha 0.04) in global mode.
    fill.setAlphaF(mask ? 0.18f : 0.04f);
    p.fillRect(rect(), fill);
    // A 3-pixel accent bar down the left edge marks mask mode.
    if (mask) p.fillRect(QRectF(0, 0, 3, height()), Theme::accent());
}

} // namespace vesk
