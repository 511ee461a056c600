#pragma once
// The three views that stand in for the editor while there is nothing to edit: the open
// screen with the recent folders, the view shown while a folder is being opened, and the
// empty-folder view. Each owns the library model it reads and acts through.

#include <functional>
#include <memory>

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace vesk {

class LibraryModel;
struct RecentFolderItem;

class OpenScreen : public QWidget {
    Q_OBJECT
public:
    // `chooseFolder` runs the folder chooser.
    OpenScreen(std::unique_ptr<LibraryModel> library, std::function<void()> chooseFolder, QWidget* parent = nullptr);
    ~OpenScreen() override;

    // The rows shown now, one per recent folder (for tests).
    int rowCount() const;
    QString statusText() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildRows();
    void updateStatus();

    std::unique_ptr<LibraryModel> library_;
    QLabel* status_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
};

class FolderOpeningView : public QWidget {
    Q_OBJECT
public:
    explicit FolderOpeningView(std::unique_ptr<LibraryModel> library, QWidget* parent = nullptr);
    ~FolderOpeningView() override;

private:
    std::unique_ptr<LibraryModel> library_;
};

class EmptyFolderView : public QWidget {
    Q_OBJECT
public:
    EmptyFolderView(std::unique_ptr<LibraryModel> library, std::function<void()> chooseFolder,
                    QWidget* parent = nullptr);
    ~EmptyFolderView() override;
    QString reasonText() const;

private:
    void updateReason();
    std::unique_ptr<LibraryModel> library_;
    QLabel* reason_ = nullptr;
};

// The reason the empty-folder view gives: the status message, else the fallback.
QString emptyFolderReason(const std::optional<std::string>& statusMessage);

} // namespace vesk
