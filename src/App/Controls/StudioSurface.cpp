/*
 * Colours a stage's root widget and its top-level window by palette; the root starts from the dark
 * chrome palette, so its children inherit it.
 */
#include "App/Controls/StudioSurface.h"

#include <QPalette>
#include <QWidget>

#include "App/Design/Chrome.h"

namespace vesk {

void applyStudioRootSurface(QWidget* content, StudioRootStage stage) {
    if (content == nullptr) return;
    QPalette palette = darkChromePalette(content->palette());
    // Setting a role without a colour group sets it for every group, disabled included, so text on
    // the root stays white.
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Text, Qt::white);
    const auto background = studioRootBackground(stage);
    if (background) palette.setColor(QPalette::Window, *background);
    content->setPalette(palette);
    content->setAutoFillBackground(background.has_value());
}

void configureStudioWindow(QWidget* widget) {
    if (widget == nullptr) return;
    QWidget* window = widget->window();
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, studioWindowBackground());
    window->setPalette(palette);
    window->setAutoFillBackground(true);
}

} // namespace vesk
