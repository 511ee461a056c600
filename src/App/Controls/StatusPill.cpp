/*
 * Draws a status presentation as a capsule sized to its text, with a turning arc before the text
 * while busy. setPresentation refreshes geometry, paint and the spinner only when the presentation
 * changes. A 50 ms timer advances the arc by 30 degrees per tick, and show, hide and presentation
 * changes start or stop it, so it runs only while busy and visible. A registered accessibility
 * factory exposes the pill as a status bar whose value is its text.
 */
#include "App/Controls/StatusPill.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QPainter>
#include <QTimer>

#include <cmath>

#include "App/Design/Chrome.h"
#include "Localization/L10n.h"

namespace vesk {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// One element for assistive technologies: "Editor status", valued by the text.
class StatusPillAccessible final : public QAccessibleWidget {
public:
    explicit StatusPillAccessible(EditorStatusPill* pill) : QAccessibleWidget(pill, QAccessible::StatusBar) {}

    QString text(QAccessible::Text t) const override {
        const auto* pill = static_cast<const EditorStatusPill*>(widget());
        if (t == QAccessible::Name) return qs(L10n::tr("Editor status", "On-canvas status pill"));
        if (t == QAccessible::Value) return qs(pill->presentation().text);
        return QAccessibleWidget::text(t);
    }
};

// Returns nullptr for every other class name, so other widgets keep their usual interfaces.
QAccessibleInterface* statusPillAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("vesk::EditorStatusPill") && object && object->isWidgetType())
        return new StatusPillAccessible(static_cast<EditorStatusPill*>(object));
    return nullptr;
}

} // namespace

EditorStatusPill::EditorStatusPill(QWidget* parent) : QWidget(parent) {
    // The function-local static installs the factory once per process, however many pills are
    // built.
    static const bool installed = [] {
        QAccessible::installFactory(statusPillAccessibleFactory);
        return true;
    }();
    (void)installed;
    setAttribute(Qt::WA_TranslucentBackground, true);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    spinner_ = new QTimer(this);
    spinner_->setInterval(50);
    connect(spinner_, &QTimer::timeout, this, [this] {
        // At 30 degrees every 50 ms the arc makes a full turn in 600 ms; fmod keeps the angle in
        // [0, 360).
        spinnerAngle_ = std::fmod(spinnerAngle_ + 30.0, 360.0);
        update();
    });
}

void EditorStatusPill::setPresentation(const EditorStatusPresentation& presentation) {
    // An equal presentation returns early, so repeated sets cost no layout, repaint or timer
    // change.
    if (presentation == presentation_) return;
    presentation_ = presentation;
    updateGeometry();
    update();
    updateSpinner();
}

QSize EditorStatusPill::sizeHint() const {
    const QFontMetricsF metrics(StatusPillLook::font(font()));
    const QMarginsF pad = StatusPillLook::padding();
    double w = metrics.horizontalAdvance(qs(presentation_.text));
    double h = metrics.height();
    if (presentation_.isBusy) {
        w += StatusPillLook::spinnerSize + StatusPillLook::spacing;
        h = std::max(h, StatusPillLook::spinnerSize);
    }
    return QSize(int(std::ceil(w + pad.left() + pad.right())), int(std::ceil(h + pad.top() + pad.bottom())));
}

QSize EditorStatusPill::minimumSizeHint() const {
    const QSize hint = sizeHint();
    // The minimum width is at most twice the height; for example, a 200×24 hint allows shrinking
    // to 48 wide, and the text is then elided when painted.
    return QSize(std::min(hint.width(), hint.height() * 2), hint.height());
}

void EditorStatusPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF bounds = QRectF(rect());
    const double radius = bounds.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(StatusPillLook::fill());
    p.drawRoundedRect(bounds, radius, radius);

    QRectF content = bounds.marginsRemoved(StatusPillLook::padding());
    if (presentation_.isBusy) {
        // A small indeterminate spinner: a three-quarter arc that turns.
        const double s = StatusPillLook::spinnerSize;
        // The arc box is inset 1.5 points on each side of the spinner square, so the 1.8-point pen
        // stays inside it.
        const QRectF box(content.left() + 1.5, content.center().y() - s / 2 + 1.5, s - 3, s - 3);
        p.setPen(QPen(StatusPillLook::text(true), 1.8, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Qt arc angles are in sixteenths of a degree with counter-clockwise positive, so negating
        // the growing angle turns the 270-degree arc clockwise.
        p.drawArc(box, int(-spinnerAngle_ * 16), 270 * 16);
        content.setLeft(content.left() + s + StatusPillLook::spacing);
    }
    // One line; a text longer than the room is cut with an ellipsis, never wrapped.
    const QFont f = StatusPillLook::font(font());
    p.setFont(f);
    p.setPen(StatusPillLook::text(presentation_.isBusy));
    const QString text = QFontMetricsF(f).elidedText(qs(presentation_.text), Qt::ElideRight, content.width());
    p.drawText(content, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
}

void EditorStatusPill::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateSpinner();
}

void EditorStatusPill::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateSpinner();
}

bool EditorStatusPill::isSpinning() const { return spinner_->isActive(); }

void EditorStatusPill::updateSpinner() {
    // Starting only when inactive avoids restarting the timer's interval on every call.
    const bool spin = presentation_.isBusy && isVisible();
    if (spin && !spinner_->isActive())
        spinner_->start();
    else if (!spin)
        spinner_->stop();
}

} // namespace vesk
