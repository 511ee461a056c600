#pragma once
// The small free-standing windows of the export settings, at most one per identifier.
// They are ordinary top-level windows (a title bar with a close button, no resize or
// minimise control), neither modal nor attached to the editor window.
//
// The registry is the only owner of the windows `show` builds. Asking for a window
// that is on screen brings it forward and keeps the form as it is, unsaved edits
// included; otherwise a new window is built around new content and replaces any
// window registered before (a window closed with its close button, Esc or Ctrl+W is
// only hidden, so the next request builds a fresh one from the stored values). `dismiss` hides and
// forgets a window; the forms call it after Done or Cancel.
//
// Main thread only. Every window is destroyed when the application is about to quit.

#include <functional>
#include <memory>
#include <string>

#include <QSize>
#include <QString>

class QWidget;

namespace vesk {

class Preferences;

namespace ExportOptionsWindow {

// `content` is called only when a new window is built; the window takes it.
void show(const std::string& id, const QString& title, QSize size, const std::function<QWidget*()>& content);
// Hides and forgets the window of `id`; nothing when there is none.
void dismiss(const std::string& id);
// The registered window of `id` (visible or closed), or null.
QWidget* window(const std::string& id);
// Destroys every registered window.
void dismissAll();

} // namespace ExportOptionsWindow

// The watermark window: "Text watermark", 420 × 380, its form closing it on Done or
// Cancel. A newly built window starts from the stored watermark.
namespace ExportWatermarkPanel {
inline constexpr const char* id = "watermark";
void present(std::shared_ptr<Preferences> preferences);
void close();
} // namespace ExportWatermarkPanel

} // namespace vesk
