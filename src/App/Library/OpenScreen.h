#pragma once
// The three views that stand in for the editor while there is nothing to edit: the open
// screen with the recent folders, the view shown while a folder is being opened, and the
// empty-folder view. They read the editor state and act only through it and through its
// recent-folders store.

#include <functional>

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace vesk {

class EditorState;
struct RecentFolderItem;

class OpenScreen : public QWidget {
    Q_OBJECT
public:
    // `chooseFolder` runs the folder chooser.
    OpenScreen(EditorState& editor, std::function<void()> chooseFolder, QWidget* parent = nullptr);

    // The rows shown now, one per recent folder (for tests).
    int rowCount() const;
    QString statusText() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildRows();
    void updateStatus();

    EditorState& editor_;
    QLabel* status_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
};

class FolderOpeningView : public QWidget {
    Q_OBJECT
public:
    explicit FolderOpeningView(EditorState& editor, QWidget* parent = nullptr);
};

class EmptyFolderView : public QWidget {
    Q_OBJECT
public:
    EmptyFolderView(EditorState& editor, std::function<void()> chooseFolder, QWidget* parent = nullptr);
    QString reasonText() const;

private:
    void updateReason();
    EditorState& editor_;
    QLabel* reason_ = nullptr;
};

// The reason the empty-folder view gives: the status message, else the fallback.
QString emptyFolderReason(const std::optional<std::string>& statusMessage);

} // namespace vesk
