#pragma once
// One picture made on a worker queue and handed to the main thread: the canvas's frame
// scaled to its device pixels and the backdrop's blurred copy, so that a new preview
// frame during a drag does not hold the interface thread for the milliseconds a
// scaling or a blur takes.
//
// Newest only: a request replaces the one before it. A request still waiting on the
// queue when a newer one comes is skipped there; a picture made for a request that is
// no longer the newest is dropped. The newest request's picture always arrives (unless
// cancelled or the object is gone), so the frame a drag ends on is the one shown.
// `done` runs on the main queue, never inside request(). The making function runs on
// the worker and must own what it reads (a shared, immutable bitmap). Destroying the
// object cancels every request; a picture still being made is then dropped. Main
// thread only.
//
// Pictures are freed on the worker: one dropped as stale goes back there,
// and the views hand back the pictures they stop showing (release). Freed on the main
// thread, a picture from the worker's memory waits for the worker's allocator whenever
// the worker holds it, and gives memory back to the system in the middle of a frame.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QImage>

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/SerialQueue.h"

namespace vesk {

class BackgroundPicture {
public:
    using Make = std::function<QImage()>;
    using Done = std::function<void(QImage)>;

    BackgroundPicture(MainQueue& mainQueue, std::shared_ptr<SerialExecutor> queue);
    ~BackgroundPicture();
    BackgroundPicture(const BackgroundPicture&) = delete;
    BackgroundPicture& operator=(const BackgroundPicture&) = delete;

    // Makes `make()` on the queue and hands its picture to `done` on the main queue,
    // while this is still the newest request. False when the queue refused the job
    // (it is shutting down): nothing will arrive.
    bool request(Make make, Done done);
    // Drops the newest request: nothing asked for so far arrives.
    void cancel();
    // Destroys `value` (pictures, bitmaps the worker read) on the queue instead of here;
    // here after all when the queue refuses the job.
    template <class T> void release(T value) {
        queue_->async([held = std::optional<T>(std::move(value))]() mutable { held.reset(); });
    }
    // A request was made whose picture has not arrived (and was not cancelled).
    bool pending() const { return pending_; }

private:
    MainQueue& mainQueue_;
    std::shared_ptr<SerialExecutor> queue_;
    // The newest request's number, read by the worker to skip requests already replaced.
    std::shared_ptr<std::atomic<std::uint64_t>> newest_;
    bool pending_ = false;
    // Results reach this object only through a weak copy, on the main thread.
    std::shared_ptr<BackgroundPicture*> self_;
};

} // namespace vesk
