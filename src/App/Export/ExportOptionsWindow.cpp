#include "App/Export/ExportOptionsWindow.h"

#include <map>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include "App/Controls/ToolWindowKeys.h"
#include "App/Export/ExportSettingsSheets.h"
#include "Localization/L10n.h"

namespace vesk {

namespace {

// Never destroyed: windows must not outlive the application object, so they go at
// quit (dismissAll), never from a static destructor after it.
std::map<std::string, QPointer<QWidget>>& registry() {
    static auto* windows = [] {
        auto* map = new std::map<std::string, QPointer<QWidget>>();
        if (auto* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, [] { ExportOptionsWindow::dismissAll(); });
        return map;
    }();
    return *windows;
}

// The window keeps the asked size, grown to what its content needs (a form row that
// appears may need more height); it cannot be resized by hand.
class OptionsWindow final : public QWidget {
public:
    OptionsWindow(QSize size, QWidget* content)
        : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
          size_(size), content_(content) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content, 0, Qt::AlignHCenter); // full height: the buttons sit at the bottom
        content->installEventFilter(this);
        fit();
        installToolWindowCloseKeys(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == content_ && event->type() == QEvent::LayoutRequest) fit();
        return QWidget::eventFilter(watched, event);
    }

private:
    void fit() {
        const QSize needed = content_->sizeHint().expandedTo(content_->minimumSizeHint());
        setFixedSize(size_.expandedTo(needed));
    }

    QSize size_;
    QWidget* content_;
};

void centreOnScreen(QWidget& window) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    window.move(area.center() - QPoint(window.width() / 2, window.height() / 2));
}

} // namespace

namespace ExportOptionsWindow {

void show(const std::string& id, const QString& title, QSize size, const std::function<QWidget*()>& content) {
    auto& windows = registry();
    if (auto found = windows.find(id); found != windows.end() && found->second && found->second->isVisible()) {
        found->second->raise();
        found->second->activateWindow();
        return;
    }
    auto* window = new OptionsWindow(size, content());
    window->setWindowTitle(title);
    centreOnScreen(*window);
    QPointer<QWidget>& slot = windows[id];
    if (slot) slot->deleteLater();
    slot = window;
    window->show();
    window->raise();
    window->activateWindow();
}

void dismiss(const std::string& id) {
    auto& windows = registry();
    const auto found = windows.find(id);
    if (found == windows.end()) return;
    // Later: the form's own button may be what called this.
    if (QWidget* window = found->second) {
        window->hide();
        window->deleteLater();
    }
    windows.erase(found);
}

QWidget* window(const std::string& id) {
    auto& windows = registry();
    const auto found = windows.find(id);
    return found == windows.end() ? nullptr : found->second.data();
}

void dismissAll() {
    auto& windows = registry();
    for (auto& [id, window] : windows) delete window.data();
    windows.clear();
}

} // namespace ExportOptionsWindow

namespace ExportWatermarkPanel {

void present(std::shared_ptr<Preferences> preferences) {
    ExportOptionsWindow::show(id, QString::fromStdString(L10n::tr("Text watermark", "Watermark panel title")),
                              QSize(420, 380), [preferences] {
                                  return new ExportWatermarkSettingsSheet(preferences, [] { close(); });
                              });
}

void close() { ExportOptionsWindow::dismiss(id); }

} // namespace ExportWatermarkPanel

} // namespace vesk
