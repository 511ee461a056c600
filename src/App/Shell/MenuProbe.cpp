/*
 * Turns a menu bar into tab-separated lines, one per action, and writes them to standard output
 * when VESK_PRINT_MENUS is exactly "1". Each top-level menu is sent aboutToShow first, so items
 * that refresh on opening are read in their current state. Submenu items are listed under the
 * top-level title.
 */
#include "App/Shell/MenuProbe.h"

#include <cstdio>

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "App/Commands/ChordKeys.h"

namespace vesk::MenuProbe {

namespace {

// "&Edit" -> "Edit"; "&&" stays one "&".
std::string plain(const QString& text) {
    // Example: "Save && &Close" becomes "Save & Close"; a lone trailing & is dropped.
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            if (i + 1 < text.size() && text[i + 1] == '&') {
                out += '&';
                ++i;
            }
            continue;
        }
        out += text[i];
    }
    return out.toStdString();
}

void collect(const QMenu& menu, const std::string& menuTitle, std::vector<std::string>& out) {
    for (QAction* action : menu.actions()) {
        if (action->isSeparator()) continue;
        // A submenu's own entry produces no line; its items are listed under the top-level title,
        // and no aboutToShow is sent to the submenu.
        if (QMenu* sub = action->menu()) {
            collect(*sub, menuTitle, out);
            continue;
        }
        out.push_back(menuTitle + '\t' + plain(action->text()) + '\t' + nativeText(action->shortcut()).toStdString() +
                      '\t' + (action->isEnabled() ? "enabled" : "disabled"));
    }
}

} // namespace

std::vector<std::string> lines(const QMenuBar& bar) {
    std::vector<std::string> out;
    for (QAction* action : bar.actions()) {
        QMenu* menu = action->menu();
        if (!menu) continue;
        // The menus refresh their items as they open; the probe reads them the same way.
        emit menu->aboutToShow();
        collect(*menu, plain(menu->title()), out);
    }
    return out;
}

bool requested(const PackagingProbe::Environment& environment) {
    auto found = environment.find("VESK_PRINT_MENUS");
    return found != environment.end() && found->second == "1";
}

bool printIfRequested(const PackagingProbe::Environment& environment, const QMenuBar& bar) {
    if (!requested(environment)) return false;
    // The lines are joined, written in one call and flushed at once, so the full list reaches
    // standard output together.
    std::string text;
    for (const std::string& line : lines(bar)) text += line + '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return true;
}

} // namespace vesk::MenuProbe
