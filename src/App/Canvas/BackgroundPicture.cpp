/*
 * Runs a picture-making function on a serial worker and delivers its result on the main queue. A
 * shared counter numbers the requests, and both the worker job and the posted delivery compare
 * their number against it. Jobs reach this object only through a weak pointer, so nothing is
 * delivered after destruction.
 */
#include "App/Canvas/BackgroundPicture.h"

#include <utility>

namespace vesk {

BackgroundPicture::BackgroundPicture(MainQueue& mainQueue, std::shared_ptr<SerialExecutor> queue)
    : mainQueue_(mainQueue), queue_(std::move(queue)), newest_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      self_(std::make_shared<BackgroundPicture*>(this)) {}

BackgroundPicture::~BackgroundPicture() { cancel(); }

bool BackgroundPicture::request(Make make, Done done) {
    // fetch_add returns the old value, so the first request is number 1. Each cancel's increment
    // outdates every number handed out so far.
    const std::uint64_t number = newest_->fetch_add(1) + 1;
    pending_ = true;
    std::weak_ptr<BackgroundPicture*> weak = self_;
    const bool queued = queue_->async([number, newest = newest_, make = std::move(make), done = std::move(done),
                                       weak, main = &mainQueue_]() mutable {
        if (newest->load() != number) return; // replaced before it started
        QImage picture;
        try {
            picture = make();
        } catch (...) {
            picture = QImage(); // a picture that cannot be made arrives as a null one
        }
        if (newest->load() != number) return; // replaced meanwhile: freed here, where it was made
        main->post([number, newest, done = std::move(done), weak, picture = std::move(picture)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            if (newest->load() != number) {
                (*self)->release(std::move(picture));
                return;
            }
            (*self)->pending_ = false;
            done(std::move(picture));
        });
    });
    // A refused job will never clear pending_, so it is cleared here.
    if (!queued) pending_ = false;
    return queued;
}

void BackgroundPicture::cancel() {
    newest_->fetch_add(1);
    pending_ = false;
}

} // namespace vesk
