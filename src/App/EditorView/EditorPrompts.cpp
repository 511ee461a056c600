/*
 * Asks the user before a destructive step or a naming step on the selected photo's edit, then
 * applies the answer through ChromeModel. The dialogs are injected as functions: messageBoxes()
 * supplies the Qt ones, and other functions can take their place. Each prompt records the edit
 * target before asking and drops the answer if the target has changed in the meantime.
 */
#include "App/EditorView/EditorPrompts.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "App/EditorView/SavePresetDialog.h"
#include "Editor/Models/ChromeModel.h"
#include "Localization/L10n.h"

namespace vesk {

std::optional<std::string> resetConfirmationDetail(std::size_t masks, std::size_t spots) {
    // With no masks or retouches there is no detail to show, and confirmResetIfNeeded resets
    // without asking.
    if (masks == 0 && spots == 0) return std::nullopt;
    const char* c = "Reset confirmation";
    std::vector<std::string> lost;
    if (masks > 0)
        lost.push_back(L10n::trf(masks == 1 ? "%lld mask" : "%lld masks", {static_cast<long long>(masks)}, c));
    if (spots > 0)
        lost.push_back(L10n::trf(spots == 1 ? "%lld retouch" : "%lld retouches", {static_cast<long long>(spots)}, c));
    // Example: 2 masks and 1 spot give "2 masks and 1 retouch"; with only one count above zero,
    // that phrase stands alone.
    const std::string list =
        lost.size() == 2 ? L10n::trf("%@ and %@", {lost[0], lost[1]}, "Reset confirmation list") : lost[0];
    return L10n::trf("%@ and all other adjustments will be discarded.", {list}, "Reset confirmation detail");
}

EditorPrompts::EditorPrompts(ChromeModel& chrome, Dialogs dialogs) : chrome_(chrome), dialogs_(std::move(dialogs)) {}

void EditorPrompts::confirmResetIfNeeded() {
    const EditRecipe& recipe = chrome_.recipe();
    const auto detail = resetConfirmationDetail(recipe.locals.size(), recipe.spots.size());
    if (!detail) {
        chrome_.resetRecipe();
        return;
    }
    const auto target = chrome_.editTarget();
    // A missing dialog counts as a refusal.
    if (!dialogs_.confirmReset || !dialogs_.confirmReset(*detail)) return;
    // The answer was given for that photo as it was then.
    if (chrome_.editTarget() != target) return;
    chrome_.resetRecipe();
}

void EditorPrompts::promptSavePreset() {
    const auto target = chrome_.editTarget();
    if (!dialogs_.askPresetName) return;
    const auto name = dialogs_.askPresetName();
    if (!name || chrome_.editTarget() != target) return;
    // A name of only whitespace is refused, but any other name is saved exactly as typed, without
    // trimming.
    const auto first = name->find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return; // a blank name saves nothing
    chrome_.saveCurrentAsPreset(*name);
}

EditorPrompts::Dialogs EditorPrompts::messageBoxes(QWidget* parent) {
    Dialogs d;
    d.confirmReset = [parent](const std::string& detail) {
        QMessageBox box(parent);
        box.setWindowModality(Qt::ApplicationModal);
        box.setIcon(QMessageBox::Warning);
        box.setText(QString::fromStdString(L10n::tr("Reset everything?", "Reset confirmation title")));
        box.setInformativeText(QString::fromStdString(detail));
        auto* reset = box.addButton(QString::fromStdString(L10n::tr("Reset", "Reset confirmation button")),
                                    QMessageBox::DestructiveRole);
        box.addButton(QString::fromStdString(L10n::tr("Cancel", "Reset confirmation button")), QMessageBox::RejectRole);
        box.exec();
        // Any outcome other than the Reset button, including closing the box, counts as no.
        return box.clickedButton() == reset;
    };
    d.askPresetName = [parent]() -> std::optional<std::string> {
        SavePresetDialog dialog(parent);
        // Dismissing the dialog gives no name, which promptSavePreset takes as nothing to save.
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.nameField()->text().toStdString();
    };
    return d;
}

} // namespace vesk
