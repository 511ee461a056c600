/*
 * A child QFileSystemWatcher reports changes of the inbox folder to noteChange, which schedules a
 * debounced consume request on the main queue. rewatch adds the inbox path only when it exists as
 * a directory and is not yet watched.
 */
#include "Editor/Handoff/StudioHandoffInboxWatch.h"

#include <QFileSystemWatcher>
#include <QPointer>

namespace vesk {

StudioHandoffInboxWatch::StudioHandoffInboxWatch(MainQueue& mainQueue, std::filesystem::path inbox,
                                                 std::function<void()> requestConsume, QObject* parent)
    : QObject(parent), inbox_(std::move(inbox)), requestConsume_(std::move(requestConsume)), debounce_(mainQueue),
      watcher_(new QFileSystemWatcher(this)) {
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { noteChange(); });
    rewatch();
}

StudioHandoffInboxWatch::~StudioHandoffInboxWatch() { debounce_.cancel(); }

bool StudioHandoffInboxWatch::rewatch() {
    // An already watched path is not added again, so calling this after each pass changes nothing.
    if (isWatching()) return true;
    std::error_code error;
    // A missing inbox, or a failed check, counts as not watched; the error value is not used.
    if (!std::filesystem::is_directory(inbox_, error)) return false;
    return watcher_->addPath(QString::fromStdString(inbox_.string()));
}

bool StudioHandoffInboxWatch::isWatching() const {
    return watcher_->directories().contains(QString::fromStdString(inbox_.string()));
}

void StudioHandoffInboxWatch::noteChange() {
    QPointer<StudioHandoffInboxWatch> weak(this);
    // Each change reschedules the call, so a burst of changes yields one request half a second
    // after the last.
    debounce_.schedule(kDebounceSeconds, [weak] {
        if (weak && weak->requestConsume_) weak->requestConsume_();
    });
}

} // namespace vesk
