/*
 * Draws the drag outline and the refusal banner over its parent, keeping itself visible exactly
 * while targeted or while a rejection is pending. Both setters raise it and repaint; a single-shot
 * timer clears the rejection.
 */
#include "App/Shell/DropFeedback.h"

#include <QPainter>
#include <QPainterPath>

#include "App/Design/Theme.h"

namespace vesk {

DropFeedback::DropFeedback(QWidget* parent) : QWidget(parent) {
    // Pointer input passes through to the widgets beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    clear_.setSingleShot(true);
    clear_.setInterval(bannerSeconds * 1000);
    connect(&clear_, &QTimer::timeout, this, [this] { setRejection(std::nullopt); });
    hide();
}

void DropFeedback::setTargeted(bool targeted) {
    targeted_ = targeted;
    // A new drag removes an earlier banner and stops its timer.
    if (targeted) setRejection(std::nullopt);
    setVisible(targeted_ || rejection_);
    raise();
    update();
}

void DropFeedback::setRejection(std::optional<QString> text) {
    rejection_ = std::move(text);
    // Restarting on each refusal gives every new message its full six seconds.
    clear_.stop();
    if (rejection_) clear_.start();
    setVisible(targeted_ || rejection_);
    raise();
    update();
}

QRect DropFeedback::bannerRect(QSize text, QSize view) {
    // Width is the text plus 28 of padding, capped at the view width minus both margins and never
    // below zero. For text 300 wide in a view 1000 wide: 328 wide at x 336.
    const int width = std::max(0, std::min(text.width() + 28, view.width() - 2 * bannerMargin));
    const int height = text.height() + 16;
    return QRect((view.width() - width) / 2, view.height() - bannerBottom - height, width, height);
}

void DropFeedback::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (targeted_) {
        p.setPen(QPen(Theme::accent(), 3));
        p.setBrush(Qt::NoBrush);
        // Inset by 6 plus half the 3-point pen, so the whole stroke lies inside that inset.
        p.drawRoundedRect(QRectF(rect()).adjusted(6 + 1.5, 6 + 1.5, -6 - 1.5, -6 - 1.5), 12, 12);
    }
    if (rejection_) {
        QFont f = font();
        f.setPointSizeF(9);
        f.setWeight(QFont::Medium);
        p.setFont(f);
        const QFontMetrics fm(f);
        const QRect box = bannerRect(fm.size(Qt::TextSingleLine, *rejection_), size());
        QPainterPath path;
        path.addRoundedRect(box, 8, 8);
        p.fillPath(path, QColor(0, 0, 0, 191));
        p.setPen(Qt::white);
        // Elided to the box width minus the same 28 of padding.
        const QString shown = fm.elidedText(*rejection_, Qt::ElideRight, box.width() - 28);
        p.drawText(box, Qt::AlignCenter, shown);
    }
}

} // namespace vesk
