#pragma once
// Serial queues: jobs run one at a time, in submission order (FIFO).
//
//   SerialExecutor     the interface the code that submits work depends on;
//   SerialQueue        one named thread of its own;
//   ManualSerialQueue  no thread: jobs run when a test says so, on the test's thread.
//
// Cancellation is cooperative: each executor has a stop token that is stopped when the
// executor shuts down. A long job captures stopToken() when it is submitted and checks
// it between stages; nothing interrupts a running job.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

namespace vesk {

// The urgency of a queue's work, mapped to a thread nice value on Linux. Only a hint:
// the queue's thread is made nicer (lower priority) when the value is above the nice
// value it inherited, and is never made less nice than that.
enum class QualityOfService { userInteractive, userInitiated, utility, background };

// userInteractive 0, userInitiated 2, utility 5, background 10.
int niceValueFor(QualityOfService qos);

// Linux thread names hold at most 15 bytes. A longer label loses whole leading
// dot-separated components until it fits ("app.zavon.vesk.render" -> "vesk.render");
// a last component that is still too long is cut to its first 15 bytes. The full label
// stays available for logs.
std::string threadNameForLabel(std::string_view label);

class SerialExecutor {
public:
    using Job = std::function<void()>;

    virtual ~SerialExecutor() = default;

    // The full label given at construction ("app.zavon.vesk.render").
    virtual const std::string& label() const = 0;

    // Queues `job` behind every job already queued. Answers false, and drops the job,
    // once the executor has begun to shut down. Any thread. A job must not let an
    // exception escape (that terminates the program).
    virtual bool async(Job job) = 0;

    // A barrier: runs `job` on the executor after every job queued before it and waits
    // until it has finished; an exception thrown by `job` is rethrown to the caller.
    // Called from a job of this same executor it runs `job` at once, inline, instead of
    // waiting for itself (which would deadlock); it then runs ahead of queued jobs.
    // Answers false, without running `job`, once the executor has shut down.
    virtual bool sync(Job job) = 0;

    // Whether the calling thread is currently running a job of this executor.
    virtual bool isCurrent() const = 0;

    // Stopped when the executor begins to shut down.
    virtual std::stop_token stopToken() const = 0;
};

// sync() with a result: the value returned by `f`, or nothing when the executor had
// shut down.
template <class F> auto syncResult(SerialExecutor& executor, F&& f) -> std::optional<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    static_assert(!std::is_void_v<R> && !std::is_reference_v<R>, "syncResult needs a value result");
    std::optional<R> result;
    if (!executor.sync([&] { result.emplace(f()); })) return std::nullopt;
    return result;
}

// A serial queue on one thread of its own, started by the constructor.
//
// Shutdown (the destructor, or shutdown() earlier): stops the stop token, refuses new
// jobs, then either runs every job already queued (Shutdown::drain, the destructor's
// choice) or discards them without running them (Shutdown::discardPending), and joins
// the thread. Jobs queued by running jobs during a drain are refused. Destroying or
// shutting down the queue from one of its own jobs is a programming error
// (std::logic_error from shutdown(), termination from the destructor).
class SerialQueue final : public SerialExecutor {
public:
    enum class Shutdown { drain, discardPending };

    // `niceValue` nothing: the thread keeps the process's priority.
    explicit SerialQueue(std::string label, std::optional<int> niceValue = std::nullopt);
    SerialQueue(std::string label, QualityOfService qos);
    ~SerialQueue() override;

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const override { return label_; }
    const std::string& threadName() const { return threadName_; }

    bool async(Job job) override;
    bool sync(Job job) override;
    bool isCurrent() const override;
    std::stop_token stopToken() const override { return stop_.get_token(); }

    // The first call decides the mode; later or concurrent calls only wait until the
    // thread has ended.
    void shutdown(Shutdown mode = Shutdown::drain);

    // Jobs queued and not yet started. For diagnostics and tests.
    std::size_t pendingCount() const;

private:
    void run();

    const std::string label_;
    const std::string threadName_;
    const std::optional<int> niceValue_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool accepting_ = true;
    bool discard_ = false;
    std::stop_source stop_;
    std::thread::id workerId_;
    std::mutex joinMutex_;
    std::thread worker_;
};

// A serial executor for tests: queued jobs wait until the test runs them, on the
// test's own thread, in FIFO order. async() is safe from any thread; the run calls
// and sync() belong to one thread at a time. Jobs still queued when it is destroyed are
// discarded.
class ManualSerialQueue final : public SerialExecutor {
public:
    explicit ManualSerialQueue(std::string label = "manual");
    ~ManualSerialQueue() override;

    const std::string& label() const override { return label_; }
    bool async(Job job) override;
    // Runs every queued job (and those they queue), then `job`, all on the caller.
    bool sync(Job job) override;
    bool isCurrent() const override;
    std::stop_token stopToken() const override { return stop_.get_token(); }

    // Runs the oldest queued job; false when none was queued.
    bool runOne();
    // Runs jobs until none is queued, also those queued meanwhile. Answers how many ran.
    std::size_t runAll();
    std::size_t pendingCount() const;

    // Stops the token and refuses further jobs (a queue in shutdown).
    void shutdown();

private:
    const std::string label_;
    mutable std::mutex mutex_;
    std::deque<Job> jobs_;
    bool accepting_ = true;
    std::stop_source stop_;
    std::thread::id runner_;
    int depth_ = 0;
};

} // namespace vesk
