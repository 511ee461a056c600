#pragma once
// One repaint for the pictures of one preview frame that overlapping views make on
// workers: the canvas's scaled frame and the backdrop's blurred copy under it. Each
// arrives on its own, and each arrival asking for its own repaint would repaint the
// window twice per frame (the canvas is see-through, so either repaint paints both).
// A view whose picture arrives while another view still waits for its picture of the
// frame leaves its repaint to that one; when a new frame goes to the workers first,
// what was left waiting is repainted at once, so a picture made never waits for a
// later frame's. Main thread only.

#include <functional>
#include <vector>

#include <QPointer>
#include <QWidget>

namespace vesk {

class FrameRepaint {
public:
    // `view` takes part; `waiting` answers whether its picture of the current frame is
    // still being made. A view that is gone no longer counts.
    void add(QWidget* view, std::function<bool()> waiting);
    // `view`'s picture arrived: repaints it, with every view whose repaint was left,
    // unless another view still waits for its picture.
    void arrived(QWidget* view);
    // A new frame went to the workers: the repaints left waiting happen now.
    void newFrame();
    // Repaints left waiting for another view's picture.
    std::size_t held() const { return held_.size(); }

private:
    struct Member {
        QPointer<QWidget> view;
        std::function<bool()> waiting;
    };
    std::vector<Member> members_;
    std::vector<QPointer<QWidget>> held_;
};

} // namespace vesk
