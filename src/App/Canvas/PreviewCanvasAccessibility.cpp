/*
 * Exposes the self-painted canvas to Qt's accessibility framework. A factory, installed once,
 * answers for PreviewCanvas widgets with an interface whose children are the split divider, listed
 * only while the frame is split, followed by one grip per element the canvas reports from
 * accessibleElements(). Each child holds a QPointer to the canvas and asks it again on every call
 * for text, rectangle and validity, so nothing goes stale when the layout changes. The children
 * are registered with QAccessible when made and deleted by the canvas interface's destructor.
 */
#include "App/Canvas/PreviewCanvasAccessibility.h"

#include <optional>
#include <vector>

#include <QAccessibleWidget>
#include <QPointer>

#include "App/Canvas/PreviewCanvas.h"

namespace vesk {

namespace {

// A slider with no QObject of its own; its increase and decrease actions go straight to the
// canvas, which moves the divider.
class SplitDividerAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    explicit SplitDividerAccessible(PreviewCanvas* canvas) : canvas_(canvas) {}

    // The QPointer turns null when the canvas is destroyed, so the interface reports itself
    // invalid rather than touching a dead widget; it is also invalid whenever split compare is
    // off.
    bool isValid() const override { return canvas_ && canvas_->frame().split; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return canvas_ ? canvas_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(canvas_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        if (!canvas_) return {};
        if (t == QAccessible::Name) return QString::fromStdString(canvas_->splitDividerAccessibleLabel());
        if (t == QAccessible::Value) return QString::fromStdString(canvas_->splitDividerAccessibleValue());
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!canvas_) return {};
        RectF r = canvas_->splitDividerRect();
        QPoint origin = canvas_->mapToGlobal(QPoint(0, 0));
        // splitDividerRect() is in canvas coordinates, so the canvas's global origin is added;
        // e.g. a divider at (100, 0, 44×600) on a canvas whose top-left is at global (200, 50)
        // gives QRect(300, 50, 44, 600). toAlignedRect rounds fractional edges outward.
        return QRectF(r.x + origin.x(), r.y + origin.y(), r.width, r.height).toAlignedRect();
    }
    QAccessible::Role role() const override { return QAccessible::Slider; }
    QAccessible::State state() const override { return {}; }
    // Only the action interface is offered, which is how clients reach actionNames() and
    // doAction().
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override { return {increaseAction(), decreaseAction()}; }
    // Names other than the two actions are ignored.
    void doAction(const QString& name) override {
        if (!canvas_) return;
        if (name == increaseAction())
            canvas_->splitDividerIncrement();
        else if (name == decreaseAction())
            canvas_->splitDividerDecrement();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<PreviewCanvas> canvas_;
};

// One named place a layer offers (a mask handle): the element at `index` of the
// canvas's list as it is when asked; invalid once the list is shorter.
class CanvasElementAccessible : public QAccessibleInterface {
public:
    CanvasElementAccessible(PreviewCanvas* canvas, int index) : canvas_(canvas), index_(index) {}

    bool isValid() const override { return element().has_value(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return canvas_ ? canvas_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(canvas_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        auto e = element();
        if (!e || t != QAccessible::Name) return {};
        return QString::fromStdString(e->label);
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        auto e = element();
        if (!e) return {};
        // No null check is needed here: element() returned a value, which it only does while
        // canvas_ is alive.
        QPoint origin = canvas_->mapToGlobal(QPoint(0, 0));
        return QRectF(e->rect.x + origin.x(), e->rect.y + origin.y(), e->rect.width, e->rect.height).toAlignedRect();
    }
    QAccessible::Role role() const override { return QAccessible::Grip; }
    QAccessible::State state() const override { return {}; }

private:
    // The whole list is fetched again on each call; with index 2 and a list of two elements the
    // result is empty, which makes isValid() false.
    std::optional<CanvasOverlay::AccessibleElement> element() const {
        if (!canvas_) return std::nullopt;
        auto all = canvas_->accessibleElements();
        if (index_ >= int(all.size())) return std::nullopt;
        return all[std::size_t(index_)];
    }

    QPointer<PreviewCanvas> canvas_;
    int index_;
};

class PreviewCanvasAccessible : public QAccessibleWidget {
public:
    // The divider interface is made and registered once and kept whether or not split is on;
    // dividerCount() alone decides whether it is listed.
    explicit PreviewCanvasAccessible(PreviewCanvas* canvas) : QAccessibleWidget(canvas, QAccessible::Graphic) {
        divider_ = new SplitDividerAccessible(canvas);
        dividerId_ = QAccessible::registerAccessibleInterface(divider_);
    }
    ~PreviewCanvasAccessible() override {
        QAccessible::deleteAccessibleInterface(dividerId_);
        for (QAccessible::Id id : elementIds_) QAccessible::deleteAccessibleInterface(id);
    }

    PreviewCanvas* canvas() const { return static_cast<PreviewCanvas*>(widget()); }
    // The divider while split compare is on, then the layers' named places.
    int childCount() const override { return dividerCount() + int(canvas()->accessibleElements().size()); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        if (index < dividerCount()) return divider_;
        return element(index - dividerCount());
    }
    // The divider has index 0 only while split; an element interface kept from a longer list
    // answers -1 once its index lies past the current list.
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == divider_) return dividerCount() == 1 ? 0 : -1;
        for (std::size_t i = 0; i < elements_.size(); ++i)
            if (elements_[i] == child) return child->isValid() ? dividerCount() + int(i) : -1;
        return -1;
    }
    // Searches from the last child to the first and returns the first whose screen rectangle holds
    // the point, so the divider at index 0 is checked last.
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = childCount() - 1; i >= 0; --i)
            if (QAccessibleInterface* c = child(i); c && c->rect().contains(x, y)) return c;
        return nullptr;
    }

private:
    int dividerCount() const { return canvas()->frame().split ? 1 : 0; }
    // The interfaces of the named places are made once per index and kept.
    QAccessibleInterface* element(int i) const {
        // Interfaces are made for every index up to `i`, so each index has exactly one; they are
        // never dropped, and one left past the end becomes valid again when the list grows back.
        // The vectors are mutable because child() is const.
        while (int(elements_.size()) <= i) {
            auto* e = new CanvasElementAccessible(canvas(), int(elements_.size()));
            elementIds_.push_back(QAccessible::registerAccessibleInterface(e));
            elements_.push_back(e);
        }
        return elements_[std::size_t(i)];
    }

    SplitDividerAccessible* divider_;
    QAccessible::Id dividerId_;
    mutable std::vector<CanvasElementAccessible*> elements_;
    mutable std::vector<QAccessible::Id> elementIds_;
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    // The class name carries the namespace, as the meta-object reports it; qobject_cast then
    // confirms the type before the cast is used.
    if (className == QLatin1String("vesk::PreviewCanvas") && object && object->isWidgetType())
        if (auto* canvas = qobject_cast<PreviewCanvas*>(object)) return new PreviewCanvasAccessible(canvas);
    return nullptr;
}

} // namespace

void installPreviewCanvasAccessibility() {
    // A function-local static runs its initializer once, even with concurrent callers, so the
    // factory is never installed twice.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

} // namespace vesk
