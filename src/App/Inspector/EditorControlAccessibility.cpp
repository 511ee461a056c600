/*
 * Builds the spoken descriptions of the editor's detail controls and attaches them to widgets
 * through a Qt accessibility factory. setAccessibleOverride stores each description in a hidden
 * child object of the widget and installs the factory on its first call. From then on, a widget
 * carrying such a child gets an OverriddenAccessible, which reads that child again on every query,
 * so replacing the description needs no new interface object. setDetailEditorAccessibility turns a
 * label-and-value description into a button override with a press action.
 */
#include "App/Inspector/EditorControlAccessibility.h"

#include <QAccessibleWidget>
#include <QPointer>
#include <QWidget>

#include "Localization/L10n.h"

namespace vesk {

// The identifier is never read; every key goes through the current-language lookup.
std::string trInLocale(const std::string& key, const DetailEditorAccessibility::LocaleID&) { return L10n::tr(key); }

std::string DetailEditorAccessibility::selectionValue(bool selected, const LocaleID& localeID) {
    return trInLocale(selected ? "Selected" : "Not selected", localeID);
}

EditorControlAccessibility DetailEditorAccessibility::loadLUT(const LocaleID& localeID) {
    return {trInLocale("Load .cube LUT\u2026", localeID), std::nullopt};
}

EditorControlAccessibility DetailEditorAccessibility::spotPlacement(bool placing, const LocaleID& localeID) {
    return {trInLocale("Add spots", localeID), selectionValue(placing, localeID)};
}

EditorControlAccessibility DetailEditorAccessibility::cropToggle(bool cropping, const LocaleID& localeID) {
    return {trInLocale(cropping ? "Done" : "Crop & Straighten", localeID), selectionValue(cropping, localeID)};
}

EditorControlAccessibility DetailEditorAccessibility::rotateLeft(const LocaleID& localeID) {
    return {trInLocale("Rotate Left", localeID), std::nullopt};
}

EditorControlAccessibility DetailEditorAccessibility::rotateRight(const LocaleID& localeID) {
    return {trInLocale("Rotate Right", localeID), std::nullopt};
}

EditorControlAccessibility DetailEditorAccessibility::flipHorizontally(const LocaleID& localeID) {
    return {trInLocale("Flip Horizontally", localeID), std::nullopt};
}

EditorControlAccessibility DetailEditorAccessibility::flipVertically(const LocaleID& localeID) {
    return {trInLocale("Flip Vertically", localeID), std::nullopt};
}

EditorControlAccessibility DetailEditorAccessibility::cropReset(const LocaleID& localeID) {
    return {trInLocale("Reset", localeID), std::nullopt};
}

// The label is returned as given; only the selection value goes through translation.
EditorControlAccessibility DetailEditorAccessibility::cropAspect(const std::string& label, bool selected,
                                                                 const LocaleID& localeID) {
    return {label, selectionValue(selected, localeID)};
}

namespace {

// Holds a widget's override; found by its object name among the widget's children.
class AccessibleOverrideHolder final : public QObject {
public:
    // Fixed name that holderOf searches for; setAccessibleOverride reuses the holder it finds, so
    // a widget gets at most one holder through this code.
    static constexpr const char* objectNameText = "vesk-accessible-override";
    // Parented to the widget, so the holder and its description are deleted with it.
    explicit AccessibleOverrideHolder(QWidget* widget) : QObject(widget) {
        setObjectName(QLatin1String(objectNameText));
    }
    AccessibleOverride description;
};

// Only direct children are searched, so a holder on a nested child widget does not make its
// ancestor overridden.
AccessibleOverrideHolder* holderOf(QObject* object) {
    return object->findChild<AccessibleOverrideHolder*>(QLatin1String(AccessibleOverrideHolder::objectNameText),
                                                        Qt::FindDirectChildrenOnly);
}

// The widget as one element: the override's role, name and value, no children, and
// a press action when the override has one.
class OverriddenAccessible final : public QAccessibleWidget {
public:
    explicit OverriddenAccessible(QWidget* w) : QAccessibleWidget(w) {}

    QAccessible::Role role() const override {
        const auto* d = description();
        return d ? d->role : QAccessibleWidget::role();
    }
    // The description text is blanked so only name and value are spoken; other text kinds, and
    // every kind when no holder exists, fall back to the widget's own.
    QString text(QAccessible::Text t) const override {
        const auto* d = description();
        if (!d) return QAccessibleWidget::text(t);
        if (t == QAccessible::Name) return d->name;
        if (t == QAccessible::Value) return d->value.value_or(QString());
        if (t == QAccessible::Description) return QString();
        return QAccessibleWidget::text(t);
    }
    // Selectable and selected are set only when the override carries a selection; otherwise the
    // widget's state passes through unchanged.
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (const auto* d = description(); d && d->selected) {
            s.selectable = true;
            s.selected = *d->selected;
        }
        return s;
    }
    // Reporting no children makes the widget a single element, hiding its inner labels and buttons
    // from assistive technologies.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QStringList actionNames() const override {
        const auto* d = description();
        return d && d->press ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString& name) override {
        const auto* d = description();
        if (!d || !d->press || name != pressAction()) return;
        // Copied before calling: if the action calls setAccessibleOverride on this widget, the
        // description the function came from is overwritten while it runs.
        const auto press = d->press; // the action may replace the override
        press();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // Looked up on every call rather than cached, so each query reflects the latest override.
    const AccessibleOverride* description() const {
        auto* h = holderOf(widget());
        return h ? &h->description : nullptr;
    }
};

// Returning null leaves widgets without a holder to Qt's other factories and the default
// interface.
QAccessibleInterface* overrideFactory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType() || !holderOf(object)) return nullptr;
    return new OverriddenAccessible(static_cast<QWidget*>(object));
}

} // namespace

void setAccessibleOverride(QWidget* widget, AccessibleOverride description) {
    // Function-local static: the factory is installed once, on the first call, even when that call
    // passes a null widget.
    static const bool installed = [] {
        QAccessible::installFactory(overrideFactory);
        return true;
    }();
    (void)installed;
    if (!widget) return;
    auto* holder = holderOf(widget);
    // Compared before replacing; role and press are not compared, so changing only those sends no
    // events.
    const bool changed = !holder || holder->description.name != description.name ||
                         holder->description.value != description.value ||
                         holder->description.selected != description.selected;
    if (!holder) holder = new AccessibleOverrideHolder(widget);
    holder->description = std::move(description);
    // The widget's plain accessible name is kept equal to the override's name.
    widget->setAccessibleName(holder->description.name);
    // Events go out only when something spoken changed and assistive technology is active;
    // re-sending the same label, value and selection on every refresh stays silent.
    if (changed && QAccessible::isActive()) {
        QAccessibleEvent nameEvent(widget, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&nameEvent);
        QAccessibleValueChangeEvent valueEvent(widget, holder->description.value.value_or(QString()));
        QAccessible::updateAccessibility(&valueEvent);
    }
}

void setDetailEditorAccessibility(QWidget* widget, const EditorControlAccessibility& description,
                                  std::function<void()> action) {
    AccessibleOverride o;
    // Detail controls are always presented as buttons; the selection field stays empty, so no
    // selected state is reported.
    o.role = QAccessible::Button;
    o.name = QString::fromStdString(description.label);
    if (description.value) o.value = QString::fromStdString(*description.value);
    o.press = std::move(action);
    setAccessibleOverride(widget, std::move(o));
}

} // namespace vesk
