/*
 * Tracks the member views and the repaints held back: each arrival either joins the held list or
 * repaints its own view and then flushes that list through newFrame.
 */
#include "App/Canvas/FrameRepaint.h"

#include <algorithm>
#include <utility>

namespace vesk {

void FrameRepaint::add(QWidget* view, std::function<bool()> waiting) {
    members_.push_back({view, std::move(waiting)});
}

void FrameRepaint::arrived(QWidget* view) {
    // A member whose widget is gone, or the arriving view itself, never holds the repaint back; a
    // view that is already held is not listed twice.
    const bool othersWaiting = std::any_of(members_.begin(), members_.end(), [&](const Member& m) {
        return m.view && m.view != view && m.waiting();
    });
    if (othersWaiting) {
        if (std::find(held_.begin(), held_.end(), view) == held_.end()) held_.push_back(view);
        return;
    }
    view->update();
    newFrame();
}

void FrameRepaint::newFrame() {
    // Updates asked for in one turn of the event loop make one repaint.
    std::vector<QPointer<QWidget>> held = std::move(held_);
    held_.clear();
    for (const QPointer<QWidget>& view : held)
        if (view) view->update();
}

} // namespace vesk
