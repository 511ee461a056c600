/*
 * Builds the MCP service's two dialog callbacks on Qt widgets: a two-button confirmation box and a
 * save-file chooser. Each is run modally with exec and parented to whatever window the parent
 * function returns when it opens.
 */
#include "App/MCP/MCPDialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>


namespace vesk {

editor_mcp::VeskMCPService::Dialogs desktopMCPDialogs(std::function<QWidget*()> parent) {
    // The parent function is called at each opening, not once, so the current window is used. With
    // no function, the dialogs have no parent.
    auto window = [parent] { return parent ? parent() : nullptr; };
    editor_mcp::VeskMCPService::Dialogs dialogs;
    dialogs.confirm = [window](const editor_mcp::VeskMCPService::Confirmation& c) {
        QMessageBox box(window());
        box.setIcon(QMessageBox::Question);
        box.setText(QString::fromStdString(c.message));
        // The host's summary, shown as it came.
        box.setInformativeText(QString::fromStdString(c.informative));
        // Plain text keeps any markup in the message from being rendered.
        box.setTextFormat(Qt::PlainText);
        QPushButton* allow = box.addButton(QString::fromStdString(c.allow), QMessageBox::AcceptRole);
        QPushButton* deny = box.addButton(QString::fromStdString(c.deny), QMessageBox::RejectRole);
        box.setDefaultButton(allow);
        box.setEscapeButton(deny);
        box.exec();
        // Escape or closing the box does not count as allow, so only a click on allow returns
        // true.
        return box.clickedButton() == allow;
    };
    dialogs.chooseSaveDestination = [window](const std::string& title,
                                             const std::string& proposedName) -> std::optional<std::filesystem::path> {
        QFileDialog dialog(window(), QString::fromStdString(title));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::ShowDirsOnly, false);
        dialog.selectFile(QString::fromStdString(proposedName));
        // Cancel, or acceptance with nothing selected, gives no destination; otherwise the first
        // selected file is used.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return std::filesystem::path(dialog.selectedFiles().front().toStdString());
    };
    return dialogs;
}

} // namespace vesk
