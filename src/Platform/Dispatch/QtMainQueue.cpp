#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/ThreadPriority.h"

namespace vesk {

// The entries wait in one heap guarded by a mutex; a single precise single-shot timer
// on the main thread is armed for the earliest deadline. When it fires, every entry
// due by the monotonic clock at that moment is taken out and run in order; an entry
// whose deadline has not quite arrived (timer granularity is a millisecond) only
// re-arms the timer, so nothing runs early. Other threads wake the driver with one
// queued call at a time.
class QtMainQueue::Driver final : public QObject {
public:
    Driver() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { fire(); });
    }

    void enqueue(Entry entry) {
        bool becameFirst;
        {
            std::lock_guard lock(mutex_);
            const std::uint64_t sequence = entry.sequence;
            pushEntry(heap_, std::move(entry));
            becameFirst = heap_.front().sequence == sequence;
        }
        if (QThread::currentThread() == thread()) {
            // The timer already waits for an earlier deadline unless this one is first.
            if (becameFirst || !timer_.isActive()) rearm();
        } else if (!wakeRequested_.exchange(true, std::memory_order_acq_rel)) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    wakeRequested_.store(false, std::memory_order_release);
                    rearm();
                },
                Qt::QueuedConnection);
        }
    }

    std::size_t pendingCount() const {
        std::lock_guard lock(mutex_);
        return heap_.size();
    }

private:
    void rearm() {
        MonotonicTime due;
        {
            std::lock_guard lock(mutex_);
            while (!heap_.empty() && isDead(heap_.front()))
                popEntry(heap_); // the action is released here, on the main thread
            if (heap_.empty()) {
                timer_.stop();
                return;
            }
            due = heap_.front().due;
        }
        const auto remaining = due - MonotonicClock::now();
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining);
        if (ms.count() < 0) ms = std::chrono::milliseconds(0);
        // QTimer takes an int number of milliseconds; a farther deadline re-arms on the way.
        constexpr std::chrono::milliseconds kLongest(24 * 3600 * 1000);
        timer_.start(std::min(ms, kLongest));
    }

    void fire() {
        const MonotonicTime now = MonotonicClock::now();
        // A local batch, so that an action spinning a nested event loop is harmless.
        std::vector<Entry> batch;
        {
            std::lock_guard lock(mutex_);
            while (!heap_.empty() && heap_.front().due <= now) batch.push_back(popEntry(heap_));
        }
        // Entries posted by these actions get later deadlines (or equal ones with
        // later sequence numbers) and wait for the next turn of the event loop. Arming
        // first lets a nested event loop inside an action keep the queue going.
        rearm();
        for (const Entry& entry : batch) runEntry(entry);
        rearm();
    }

    mutable std::mutex mutex_;
    EntryHeap heap_;
    QTimer timer_;
    std::atomic<bool> wakeRequested_{false};
};

QtMainQueue::QtMainQueue() : driver_(std::make_unique<Driver>()) {
    // The main thread is the interface: when it wakes (input, a timer, a finished
    // render) it should take a processor from the render threads at once, not after
    // their time slice.
    requestShortTimeSlices(kMainThreadSliceMicroseconds);
}

QtMainQueue::~QtMainQueue() = default;

MonotonicTime QtMainQueue::now() const { return MonotonicClock::now(); }

bool QtMainQueue::isMainThread() const { return QThread::currentThread() == driver_->thread(); }

std::size_t QtMainQueue::pendingCount() const { return driver_->pendingCount(); }

void QtMainQueue::enqueue(Entry entry) { driver_->enqueue(std::move(entry)); }

} // namespace vesk
