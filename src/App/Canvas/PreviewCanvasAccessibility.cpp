#include "App/Canvas/PreviewCanvasAccessibility.h"

#include <QAccessibleWidget>
#include <QPointer>

#include "App/Canvas/PreviewCanvas.h"

namespace vesk {

namespace {

class SplitDividerAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    explicit SplitDividerAccessible(PreviewCanvas* canvas) : canvas_(canvas) {}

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
        return QRectF(r.x + origin.x(), r.y + origin.y(), r.width, r.height).toAlignedRect();
    }
    QAccessible::Role role() const override { return QAccessible::Slider; }
    QAccessible::State state() const override { return {}; }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override { return {increaseAction(), decreaseAction()}; }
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

class PreviewCanvasAccessible : public QAccessibleWidget {
public:
    explicit PreviewCanvasAccessible(PreviewCanvas* canvas) : QAccessibleWidget(canvas, QAccessible::Graphic) {
        divider_ = new SplitDividerAccessible(canvas);
        dividerId_ = QAccessible::registerAccessibleInterface(divider_);
    }
    ~PreviewCanvasAccessible() override { QAccessible::deleteAccessibleInterface(dividerId_); }

    PreviewCanvas* canvas() const { return static_cast<PreviewCanvas*>(widget()); }
    int childCount() const override { return canvas()->frame().split ? 1 : 0; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 && childCount() == 1 ? divider_ : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child == divider_ && childCount() == 1 ? 0 : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        if (childCount() == 1 && divider_->rect().contains(x, y)) return divider_;
        return nullptr;
    }

private:
    SplitDividerAccessible* divider_;
    QAccessible::Id dividerId_;
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (className == QLatin1String("vesk::PreviewCanvas") && object && object->isWidgetType())
        if (auto* canvas = qobject_cast<PreviewCanvas*>(object)) return new PreviewCanvasAccessible(canvas);
    return nullptr;
}

} // namespace

void installPreviewCanvasAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

} // namespace vesk
