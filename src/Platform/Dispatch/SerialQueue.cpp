#include "Platform/Dispatch/SerialQueue.h"

#include <pthread.h>

#include <memory>
#include <stdexcept>

#include "Platform/Foundation/ThreadPriority.h"

namespace vesk {

int niceValueFor(QualityOfService qos) {
    switch (qos) {
    case QualityOfService::userInteractive:
        return 0;
    case QualityOfService::userInitiated:
        return 2;
    case QualityOfService::utility:
        return 5;
    case QualityOfService::background:
        return 10;
    }
    return 0;
}

std::string threadNameForLabel(std::string_view label) {
    constexpr std::size_t kMaxName = 15; // 16 bytes with the terminating zero
    std::string_view rest = label;
    while (rest.size() > kMaxName) {
        const auto dot = rest.find('.');
        if (dot == std::string_view::npos || dot + 1 >= rest.size()) break;
        rest.remove_prefix(dot + 1);
    }
    if (rest.size() > kMaxName) {
        std::size_t cut = kMaxName;
        // Never split a UTF-8 sequence: back off over continuation bytes.
        while (cut > 0 && (static_cast<unsigned char>(rest[cut]) & 0xC0) == 0x80) --cut;
        rest = rest.substr(0, cut);
    }
    return std::string(rest);
}

namespace {

// Names the calling thread and makes it nicer when asked.
void configureCurrentThread(const std::string& name, std::optional<int> niceValue) {
    pthread_setname_np(pthread_self(), name.c_str());
    if (niceValue) makeCurrentThreadNicer(*niceValue);
}

void runJob(const SerialExecutor::Job& job) noexcept {
    // An exception escaping a queued job has no caller to go to: terminate, as a
    // thread would.
    job();
}

// The rendezvous of one sync() call. The waiting thread is released when the job has
// run, or when the job is destroyed without running (discarded at shutdown).
struct SyncBarrier {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool ran = false;
    std::exception_ptr error;

    void finish(bool didRun) {
        {
            std::lock_guard lock(mutex);
            if (done) return;
            done = true;
            ran = didRun;
        }
        finished.notify_all();
    }
};

// Destroyed with the last copy of the queued job: signals the waiter if the job never ran.
struct SyncGuard {
    explicit SyncGuard(std::shared_ptr<SyncBarrier> b) : barrier(std::move(b)) {}
    SyncGuard(const SyncGuard&) = delete;
    SyncGuard& operator=(const SyncGuard&) = delete;
    ~SyncGuard() { barrier->finish(false); }
    std::shared_ptr<SyncBarrier> barrier;
};

} // namespace

// ---- SerialQueue

SerialQueue::SerialQueue(std::string label, std::optional<int> niceValue)
    : label_(std::move(label)), threadName_(threadNameForLabel(label_)), niceValue_(niceValue) {
    worker_ = std::thread([this] { run(); });
    std::lock_guard lock(mutex_);
    workerId_ = worker_.get_id();
}

SerialQueue::SerialQueue(std::string label, QualityOfService qos) : SerialQueue(std::move(label), niceValueFor(qos)) {}

SerialQueue::~SerialQueue() {
    if (isCurrent()) std::terminate(); // destroyed from one of its own jobs: joining would deadlock
    shutdown(Shutdown::drain);
}

bool SerialQueue::isCurrent() const {
    std::lock_guard lock(mutex_);
    return workerId_ == std::this_thread::get_id();
}

bool SerialQueue::async(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (!accepting_) return false;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

bool SerialQueue::sync(Job job) {
    if (isCurrent()) {
        job(); // inline: waiting for ourselves would never end
        return true;
    }
    auto barrier = std::make_shared<SyncBarrier>();
    auto guard = std::make_shared<SyncGuard>(barrier);
    const bool queued = async([&job, guard] {
        SyncBarrier& b = *guard->barrier;
        try {
            job();
        } catch (...) { b.error = std::current_exception(); }
        b.finish(true);
    });
    guard.reset();
    if (!queued) return false;
    std::unique_lock lock(barrier->mutex);
    barrier->finished.wait(lock, [&] { return barrier->done; });
    if (barrier->error) std::rethrow_exception(barrier->error);
    return barrier->ran;
}

std::size_t SerialQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

void SerialQueue::shutdown(Shutdown mode) {
    if (isCurrent()) throw std::logic_error("SerialQueue::shutdown from a job of the queue itself: " + label_);
    stop_.request_stop();
    {
        std::lock_guard lock(mutex_);
        if (accepting_) { // the first call decides between draining and discarding
            accepting_ = false;
            discard_ = mode == Shutdown::discardPending;
        }
    }
    wake_.notify_all();
    // Later or concurrent calls wait here until the thread has ended.
    std::lock_guard joinLock(joinMutex_);
    if (worker_.joinable()) worker_.join();
}

void SerialQueue::run() {
    configureCurrentThread(threadName_, niceValue_);
    for (;;) {
        Job job;
        std::deque<Job> discarded;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return !jobs_.empty() || !accepting_; });
            if (discard_) discarded.swap(jobs_);
            if (jobs_.empty()) break; // shut down and drained; `discarded` is destroyed outside the lock
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        runJob(job);
    }
}

// ---- ManualSerialQueue

ManualSerialQueue::ManualSerialQueue(std::string label) : label_(std::move(label)) {}

ManualSerialQueue::~ManualSerialQueue() {
    std::deque<Job> discarded;
    std::lock_guard lock(mutex_);
    discarded.swap(jobs_);
}

bool ManualSerialQueue::async(Job job) {
    std::lock_guard lock(mutex_);
    if (!accepting_) return false;
    jobs_.push_back(std::move(job));
    return true;
}

bool ManualSerialQueue::isCurrent() const {
    std::lock_guard lock(mutex_);
    return depth_ > 0 && runner_ == std::this_thread::get_id();
}

namespace {
struct DepthScope {
    DepthScope(std::mutex& m, int& depth, std::thread::id& runner) : mutex_(m), depth_(depth) {
        std::lock_guard lock(mutex_);
        ++depth_;
        runner = std::this_thread::get_id();
    }
    ~DepthScope() {
        std::lock_guard lock(mutex_);
        --depth_;
    }
    std::mutex& mutex_;
    int& depth_;
};
} // namespace

bool ManualSerialQueue::runOne() {
    Job job;
    {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) return false;
        job = std::move(jobs_.front());
        jobs_.pop_front();
    }
    DepthScope scope(mutex_, depth_, runner_);
    runJob(job);
    return true;
}

std::size_t ManualSerialQueue::runAll() {
    std::size_t ran = 0;
    while (runOne()) ++ran;
    return ran;
}

std::size_t ManualSerialQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

bool ManualSerialQueue::sync(Job job) {
    if (!isCurrent()) {
        {
            std::lock_guard lock(mutex_);
            if (!accepting_) return false;
        }
        runAll();
    }
    DepthScope scope(mutex_, depth_, runner_);
    job();
    return true;
}

void ManualSerialQueue::shutdown() {
    stop_.request_stop();
    std::lock_guard lock(mutex_);
    accepting_ = false;
}

} // namespace vesk
