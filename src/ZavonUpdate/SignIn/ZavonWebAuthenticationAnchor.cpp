/*
 * Points a shared anchor at the window holding one widget; the reader is the widget's child and
 * event filter, and it rewrites the anchor at construction and after each show or reparent.
 */
#include "ZavonUpdate/SignIn/ZavonWebAuthenticationAnchor.h"

#include <QEvent>

namespace vesk {

ZavonWebAuthenticationAnchorReader::ZavonWebAuthenticationAnchorReader(
    QWidget& widget, std::shared_ptr<ZavonWebAuthenticationAnchor> anchor)
    : QObject(&widget), widget_(widget), anchor_(std::move(anchor)) {
    widget_.installEventFilter(this);
    write();
}

bool ZavonWebAuthenticationAnchorReader::eventFilter(QObject* watched, QEvent* event) {
    // The base filter's answer is returned, so the widget still receives every event it watches
    // here.
    if (watched == &widget_ && (event->type() == QEvent::Show || event->type() == QEvent::ParentChange)) write();
    return QObject::eventFilter(watched, event);
}

void ZavonWebAuthenticationAnchorReader::write() {
    // A widget outside every window (no parent, never shown as a window) names none.
    const bool inWindow = widget_.parentWidget() != nullptr || (widget_.isWindow() && widget_.isVisible());
    anchor_->window = inWindow ? widget_.window() : nullptr;
}

} // namespace vesk
