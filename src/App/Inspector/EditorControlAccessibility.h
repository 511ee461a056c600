#pragma once
// Spoken descriptions of the inspector's custom-drawn controls. A description is a
// label and an optional value; attached to a widget, it makes assistive technologies
// see that widget as one element (a button, unless said otherwise) with that label and
// value, whose press runs the same action as the visible control. The widget keeps its
// look and its own pointer and keyboard handling.
//
// The catalogue DetailEditorAccessibility builds the descriptions of the editor's
// detail controls. Every builder can speak a named language (a locale identifier); a
// language without a table of its own speaks the current one.
//
// Main thread only for attaching; the descriptions are plain values.

#include <functional>
#include <optional>
#include <string>

#include <QAccessible>
#include <QString>

class QWidget;

namespace vesk {

struct EditorControlAccessibility {
    std::string label;
    std::optional<std::string> value; // absent and empty are different

    friend bool operator==(const EditorControlAccessibility&, const EditorControlAccessibility&) = default;
};

struct DetailEditorAccessibility {
    DetailEditorAccessibility() = delete;
    using LocaleID = std::optional<std::string>;

    static EditorControlAccessibility loadLUT(const LocaleID& localeID = std::nullopt);
    static EditorControlAccessibility spotPlacement(bool placing, const LocaleID& localeID = std::nullopt);
    static EditorControlAccessibility cropToggle(bool cropping, const LocaleID& localeID = std::nullopt);
    static EditorControlAccessibility rotateLeft(const LocaleID& localeID = std::nullopt);
    static EditorControlAccessibility rotateRight(const LocaleID& localeID = std::nullopt);
    static EditorControlAccessibility flipHorizontally(const LocaleID& localeID = std::nullopt);
    static EditorControlAccessibility flipVertically(const LocaleID& localeID = std::nullopt);
    static EditorControlAccessibility cropReset(const LocaleID& localeID = std::nullopt);
    // `label` is the aspect's shown name and is not looked up.
    static EditorControlAccessibility cropAspect(const std::string& label, bool selected,
                                                 const LocaleID& localeID = std::nullopt);

    // "Selected" / "Not selected" in the given language.
    static std::string selectionValue(bool selected, const LocaleID& localeID = std::nullopt);
};

// Looks `key` up for a named language. No language ships a table of its own yet, so
// every identifier falls back to the current language.
std::string trInLocale(const std::string& key, const DetailEditorAccessibility::LocaleID& localeID);

// What an assistive technology is told about one widget in place of its own children.
struct AccessibleOverride {
    QAccessible::Role role = QAccessible::Button;
    QString name;
    std::optional<QString> value;
    std::optional<bool> selected; // present: the element can be selected, and is or is not
    std::function<void()> press;  // empty: no press action
};

// Attaches (or replaces) the override of `widget`. Call it again whenever what it says
// changes; the element reads the latest one. Attach before the widget is first shown to
// assistive technologies.
void setAccessibleOverride(QWidget* widget, AccessibleOverride description);

// The detail-control form: a button element with the description's label and value.
void setDetailEditorAccessibility(QWidget* widget, const EditorControlAccessibility& description,
                                  std::function<void()> action);

} // namespace vesk
