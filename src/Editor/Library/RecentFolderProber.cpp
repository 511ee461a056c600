/*
 * Runs folder probes as background jobs and hands their answers to the main queue through per-call
 * round objects, each of which finishes once: when all answers are in or when its posted deadline
 * fires. Jobs reach the prober only through the Shared block (mutex, queue pointer, in-flight
 * keys), so they can outlive it; the destructor clears the queue pointer and later results are
 * dropped. Availability probes with the same key share one job and fan its answer out to every
 * waiting round. Access probes allow one job per key, and a second request answers nothing at
 * once.
 */
#include "Editor/Library/RecentFolderProber.h"

#include <map>
#include <mutex>
#include <pthread.h>
#include <set>
#include <string>
#include <thread>

namespace vesk {

namespace fs = std::filesystem;

namespace {

// Probes of the same bookmark and path give the same answer.
std::string probeKey(const RecentFolderEntry& entry) {
    // An absent and an empty bookmark give the same key, and candidateURLs skips both, so they
    // probe alike; the NUL separates the bookmark bytes from the path.
    std::string key = entry.bookmarkData.value_or(std::string());
    key += '\0';
    key += entry.lastKnownPath;
    return key;
}

std::optional<fs::path> firstReachable(const RecentFolderEntry& entry, const RecentFoldersServices& services) {
    for (const fs::path& candidate : candidateURLs(entry, services)) {
        // Access is held only for the test and stopped whether or not the candidate was reachable,
        // so an availability probe leaves no access open.
        const bool started = services.startAccess(candidate);
        const bool reachable = services.isReachableDirectory(candidate);
        if (started) services.stopAccess(candidate);
        if (reachable) return candidate;
    }
    return std::nullopt;
}

std::optional<RecentFolderAccess> grantAccess(const RecentFolderEntry& entry, const RecentFoldersServices& services) {
    for (const fs::path& candidate : candidateURLs(entry, services)) {
        const bool started = services.startAccess(candidate);
        // On a reachable candidate the access stays open, and the owed stop moves into the
        // returned value; an unreachable candidate's access is stopped before the next is tried.
        if (services.isReachableDirectory(candidate))
            return RecentFolderAccess(candidate, started, services.stopAccess);
        if (started) services.stopAccess(candidate);
    }
    return std::nullopt;
}

// One call of probeAvailability, on the main thread.
struct AvailabilityRound {
    std::vector<std::optional<fs::path>> results;
    std::vector<bool> answered;
    std::size_t pending = 0;
    bool finished = false;
    WorkHandle deadline;
    RecentFolderProber::AvailabilityDone done;

    void answer(std::size_t index, const std::optional<fs::path>& result) {
        // Answers after the deadline finished the round, or a repeated index, are ignored; an
        // entry that never answered keeps its default nullopt and reads as not reachable.
        if (finished || answered[index]) return;
        answered[index] = true;
        results[index] = result;
        // Example: with three entries pending starts at 3, and the third answer brings it to 0 and
        // finishes the round before the deadline.
        if (--pending == 0) finish();
    }
    void finish() {
        if (finished) return;
        finished = true;
        deadline.cancel();
        deadline = WorkHandle(); // the posted deadline holds this round; this breaks the cycle
        // Moved out before the call, so `done` runs at most once and the round stops holding what
        // it captured.
        auto callback = std::move(done);
        callback(std::move(results));
    }
};

struct AccessRound {
    bool finished = false;
    WorkHandle deadline;
    RecentFolderProber::AccessDone done;

    // Answers once; an access that arrives after the answer is ended at once.
    void answer(std::optional<RecentFolderAccess> access) {
        if (finished) {
            if (access) access->end();
            return;
        }
        finished = true;
        deadline.cancel();
        deadline = WorkHandle();
        auto callback = std::move(done);
        callback(std::move(access));
    }
};

} // namespace

struct RecentFolderProber::Shared {
    using Waiter = std::function<void(const std::optional<fs::path>&)>; // main thread
    std::mutex mutex;
    MainQueue* queue = nullptr; // nullptr once the prober is gone
    // Waiters of each availability job still running; a key here means a job was launched, and
    // that job erases the key when it ends.
    std::map<std::string, std::vector<Waiter>> availabilityInFlight;
    std::set<std::string> accessInFlight;
};

JobLauncher detachedThreadLauncher() {
    return [](std::function<void()> job) {
        std::thread thread([job = std::move(job)] {
            ::pthread_setname_np(::pthread_self(), "vesk.probe");
            job();
        });
        // Detached, so a job stuck in the kernel is never joined; it keeps alive only what its own
        // closure captured.
        thread.detach();
    };
}

std::vector<fs::path> candidateURLs(const RecentFolderEntry& entry, const RecentFoldersServices& services) {
    std::vector<fs::path> candidates;
    std::vector<std::string> canonical;
    // Deduplicates by canonical path: a bookmark resolving to "/data/x" and a last known path
    // "/data/x/" both give "/data/x", so only the bookmark's location is kept.
    auto add = [&](const fs::path& location) {
        std::string path = services.canonicalPath(location);
        if (path.empty()) return;
        for (const auto& seen : canonical) {
            if (seen == path) return;
        }
        canonical.push_back(std::move(path));
        candidates.push_back(location);
    };
    if (entry.bookmarkData && !entry.bookmarkData->empty()) {
        if (auto resolved = services.resolveBookmark(*entry.bookmarkData)) add(resolved->url);
    }
    if (!entry.lastKnownPath.empty()) add(fs::path(entry.lastKnownPath));
    return candidates;
}

RecentFolderProber::RecentFolderProber(MainQueue& mainQueue, JobLauncher launcher, Duration timeLimit)
    : mainQueue_(mainQueue), launcher_(std::move(launcher)), timeLimit_(timeLimit),
      shared_(std::make_shared<Shared>()) {
    // Jobs reach the main queue only through this pointer, which is read and cleared under the
    // mutex.
    shared_->queue = &mainQueue_;
}

RecentFolderProber::~RecentFolderProber() {
    // Jobs post while holding the mutex, so once this returns no job can post again; they drop
    // their results instead.
    std::lock_guard lock(shared_->mutex);
    shared_->queue = nullptr;
}

void RecentFolderProber::probeAvailability(const std::vector<RecentFolderEntry>& entries,
                                           const RecentFoldersServices& services, AvailabilityDone done) {
    auto round = std::make_shared<AvailabilityRound>();
    round->results.resize(entries.size());
    round->answered.assign(entries.size(), false);
    // Counts entries, not jobs: the same entry listed twice gets two waiters on one job and needs
    // both answers.
    round->pending = entries.size();
    round->done = std::move(done);
    if (entries.empty()) {
        // With no entries, `done` runs synchronously, before this call returns.
        round->finish();
        return;
    }
    // The deadline task holds a shared reference to the round, which keeps it alive until finish
    // clears the handle.
    round->deadline = mainQueue_.postAfter(timeLimit_, [round] { round->finish(); });

    for (std::size_t index = 0; index < entries.size(); ++index) {
        const std::string key = probeKey(entries[index]);
        Shared::Waiter waiter = [round, index](const std::optional<fs::path>& result) { round->answer(index, result); };
        bool launch = false;
        {
            std::lock_guard lock(shared_->mutex);
            // Only the request that creates the slot launches the job; later requests for the key
            // just add their waiter to it.
            auto [slot, inserted] = shared_->availabilityInFlight.try_emplace(key);
            slot->second.push_back(std::move(waiter));
            launch = inserted;
        }
        if (!launch) continue; // joins the probe already running for this entry
        // The job captures the shared block and copies of the entry and services, never `this`, so
        // it can outlive the prober.
        launcher_([shared = shared_, key, entry = entries[index], services] {
            const std::optional<fs::path> result = firstReachable(entry, services); // no lock held
            std::vector<Shared::Waiter> waiters;
            std::lock_guard lock(shared->mutex);
            auto slot = shared->availabilityInFlight.find(key);
            // Erasing the key under the lock means a request that arrives after this starts a
            // fresh probe instead of joining one whose answer is already being sent.
            if (slot != shared->availabilityInFlight.end()) {
                waiters = std::move(slot->second);
                shared->availabilityInFlight.erase(slot);
            }
            if (shared->queue && !waiters.empty()) {
                shared->queue->post([waiters = std::move(waiters), result] {
                    for (const auto& w : waiters) w(result);
                });
            }
        });
    }
}

void RecentFolderProber::probeAccess(const RecentFolderEntry& entry, const RecentFoldersServices& services,
                                     AccessDone done) {
    auto round = std::make_shared<AccessRound>();
    round->done = std::move(done);
    const std::string key = probeKey(entry);
    bool busy = false;
    {
        std::lock_guard lock(shared_->mutex);
        // Insertion fails when the key is present, which means an access job for this entry has
        // not yet answered.
        busy = !shared_->accessInFlight.insert(key).second;
    }
    if (busy) {
        // The same row's previous access probe has not answered: the folder is not
        // reachable as far as we know, and a second stuck thread would not help.
        mainQueue_.post([round] { round->answer(std::nullopt); });
        return;
    }
    // On the deadline the round answers nothing; an access that arrives later is ended inside
    // answer.
    round->deadline = mainQueue_.postAfter(timeLimit_, [round] { round->answer(std::nullopt); });
    launcher_([shared = shared_, key, entry, services, round]() mutable {
        std::optional<RecentFolderAccess> access = grantAccess(entry, services); // no lock held
        std::unique_lock lock(shared->mutex);
        // Frees the key before posting, so the next request for this entry can launch again.
        shared->accessInFlight.erase(key);
        if (shared->queue) {
            shared->queue->post(
                [round = std::move(round), access = std::move(access)]() mutable { round->answer(std::move(access)); });
            return;
        }
        // Releases the mutex first, so stopAccess never runs while other probes wait on the lock.
        lock.unlock();
        if (access) access->end(); // nobody is left to hold it
    });
}

} // namespace vesk
