#pragma once
// The Sync Settings sheet, modal on the editor window: the user ticks the sections of
// the open photo's recipe to copy onto the other selected photos and starts the sync.
// The ticks are its only state; they start from the last choice and are stored only
// when the user syncs. Whether the source is RAW is read from the editor each time it
// matters, since only a RAW photo has RAW settings to give.

#include <map>
#include <memory>

#include <QDialog>

#include "Engine/Sync/RecipeSyncSections.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace vesk {

class SyncModel;

class SyncSettingsSheet : public QDialog {
    Q_OBJECT
public:
    // The sheet owns its model: it may outlive the view that opened it.
    explicit SyncSettingsSheet(std::unique_ptr<SyncModel> model, QWidget* parent = nullptr);
    ~SyncSettingsSheet() override;

    RecipeSyncSections sections() const { return sections_; }
    QCheckBox* checkBox(RecipeSyncSections row) const;
    QPushButton* allButton() const { return all_; }
    QPushButton* noneButton() const { return none_; }
    QPushButton* lookOnlyButton() const { return lookOnly_; }
    QPushButton* syncButton() const { return sync_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* explanationLabel() const { return explanation_; }

private:
    bool sourceIsRaw() const;
    void setSections(RecipeSyncSections sections);
    void refresh();
    void syncNow();

    std::unique_ptr<SyncModel> model_;
    RecipeSyncSections sections_;
    std::map<std::int64_t, QCheckBox*> boxes_; // by section bit
    std::map<std::int64_t, QLabel*> rawNotes_;
    QLabel* explanation_ = nullptr;
    QPushButton* all_ = nullptr;
    QPushButton* none_ = nullptr;
    QPushButton* lookOnly_ = nullptr;
    QPushButton* sync_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace vesk
