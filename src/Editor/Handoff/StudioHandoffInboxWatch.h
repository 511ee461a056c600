#pragma once
// Watches the hand-off inbox folder and asks for a consume pass half a second after the
// last change seen. The pass's own renames in the inbox fire the watch too; the pass
// they cause finds nothing new, so the two settle. The support folder is not watched:
// every pass renames there.
//
// A folder that is removed drops out of the watch, and a missing inbox cannot be
// watched at all; `rewatch()` (called after each pass, which creates the inbox) adds it
// again. Main thread.

#include <filesystem>
#include <functional>

#include <QObject>

#include "Editor/Runtime/MainQueueDebouncedWork.h"

class QFileSystemWatcher;

namespace vesk {

class StudioHandoffInboxWatch final : public QObject {
    Q_OBJECT
public:
    static constexpr double kDebounceSeconds = 0.5;

    StudioHandoffInboxWatch(MainQueue& mainQueue, std::filesystem::path inbox, std::function<void()> requestConsume,
                            QObject* parent = nullptr);
    ~StudioHandoffInboxWatch() override;

    // Watches the inbox when it exists and is not watched yet; true when it is watched.
    bool rewatch();
    bool isWatching() const;
    // A change of the folder: the request follows after the debounce.
    void noteChange();

private:
    std::filesystem::path inbox_;
    std::function<void()> requestConsume_;
    MainQueueDebouncedWork debounce_;
    QFileSystemWatcher* watcher_;
};

} // namespace vesk
