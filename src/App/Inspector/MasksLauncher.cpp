/*
 * Draws the masks launcher as a flat clickable card: icon, heading, a one-line detail and a
 * chevron, all children that let mouse events through to the button. A click toggles the mask
 * strip through the inspector model. apply() refreshes the detail text and colour, the chevron and
 * the accessibility override from each new snapshot, and skips unchanged ones. launcherDetail()
 * picks the detail text.
 */
#include "App/Inspector/MasksLauncher.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "App/Design/Chrome.h"
#include "App/Design/Symbols.h"
#include "App/Design/Theme.h"
#include "App/Inspector/AdjustmentTargetBanner.h"
#include "App/Inspector/EditorControlAccessibility.h"
#include "Editor/Models/InspectorModel.h"
#include "App/Inspector/SectionBuilders.h"
#include "Platform/Foundation/PerfLog.h"
#include "Localization/L10n.h"

namespace vesk {

namespace {

// Sets only WindowText, which is the role these labels paint with.
void setLauncherForeground(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    w->setPalette(p);
}

QLabel* passiveLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    // Clicks anywhere on the card belong to the card.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

// The selected mask's label wins over the count, and the count wins over the empty prompt. With no
// selection and 3 locals, the text is the plural key filled with 3.
std::string launcherDetail(const MasksLauncherSnapshot& snapshot) {
    if (snapshot.selectedLabel)
        return L10n::trf("Sliders edit %@", {*snapshot.selectedLabel}, "Masks launcher selected target");
    // A count of one reads its own key, so each language's table can give the singular.
    if (snapshot.localCount != 0)
        return L10n::trf(snapshot.localCount == 1 ? "%lld layer" : "%lld layers",
                         {static_cast<long long>(snapshot.localCount)}, "Masks launcher count");
    return L10n::tr("Open the floating mask studio", "Masks launcher empty");
}

MasksLauncher::MasksLauncher(InspectorModel& editor, QWidget* parent) : QAbstractButton(parent), editor_(editor) {
    setCursor(Qt::PointingHandCursor);
    // Focus comes only by Tab, so clicking the card does not take focus.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(QString::fromStdString(L10n::tr("Show or hide the floating mask studio", "Masks launcher tooltip")));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* icon = passiveLabel(this);
    icon->setPixmap(
        QPixmap::fromImage(renderSymbol("square.3.layers.3d", QSizeF(18, 18), Theme::accent(), devicePixelRatioF())));
    row->addWidget(icon, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    auto* heading = passiveLabel(this);
    heading->setText(QString::fromStdString(L10n::tr("Masks", "Masks launcher heading")));
    heading->setFont(inspectorFont(font(), 13, QFont::DemiBold));
    setLauncherForeground(heading, Theme::title());
    texts->addWidget(heading);
    detail_ = new ElidedLabel(this); // a long mask label is cut, never widens the column
    detail_->setAttribute(Qt::WA_TransparentForMouseEvents);
    detail_->setObjectName(QStringLiteral("launcherDetail"));
    detail_->setFont(inspectorFont(font(), 11));
    texts->addWidget(detail_);
    row->addLayout(texts, 1);

    chevron_ = passiveLabel(this);
    chevron_->setObjectName(QStringLiteral("launcherChevron"));
    row->addWidget(chevron_, 0, Qt::AlignVCenter);

    // The flag as it is when pressed, not as the last snapshot saw it.
    connect(this, &QAbstractButton::clicked, this, [this] { editor_.toggleMaskStripCollapsed(); });
}

// The size hint is the child layout's, with 200 by 36 only when no layout is set.
QSize MasksLauncher::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(200, 36); }

void MasksLauncher::apply(const MasksLauncherSnapshot& snapshot) {
    // The first call always runs; after that an equal snapshot returns at once.
    if (applied_ && snapshot == last_) return;
    applied_ = true;
    last_ = snapshot;
    PerfLog::count("MasksLauncher.body");

    const QString detail = QString::fromStdString(launcherDetail(snapshot));
    detail_->setText(detail);
    // The detail is in the accent colour while a mask is selected, and in the caption colour
    // otherwise.
    detail_->setColour(snapshot.selectedLabel ? Theme::accent() : Theme::caption());
    // The "symbol" property records which chevron is shown: up when the strip is collapsed, down
    // when it is open.
    chevron_->setProperty("symbol", snapshot.isCollapsed ? "chevron.up" : "chevron.down");
    chevron_->setPixmap(
        QPixmap::fromImage(renderSymbol(snapshot.isCollapsed ? "chevron.up" : "chevron.down", QSizeF(11, 11),
                                        chromeToneColor(ChromeTone::icon, false), devicePixelRatioF())));

    // The override is rebuilt on each apply, so its value always carries the current detail text.
    // Its press action clicks the button, just like the mouse.
    AccessibleOverride o;
    o.role = QAccessible::Button;
    o.name = QString::fromStdString(L10n::tr("Masks", "Masks launcher heading"));
    o.value = detail;
    o.press = [this] { click(); };
    setAccessibleOverride(this, std::move(o));
}

// The empty body keeps the base button from drawing anything behind the children.
void MasksLauncher::paintEvent(QPaintEvent*) {
    // A plain button: the children draw everything; no bezel, no highlight.
}

} // namespace vesk
