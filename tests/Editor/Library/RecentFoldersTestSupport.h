#pragma once
// A recent-folders store on virtual time: probe jobs wait in a list until the test runs
// them, the clock is set by the test, and every place is inside a TempDir.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

#include "Editor/Library/RecentFoldersStore.h"
#include "Platform/Dispatch/MainQueue.h"
#include "TestSupport/TempDir.h"

namespace vesk::test {

struct ManualJobs {
    std::shared_ptr<std::deque<std::function<void()>>> jobs = std::make_shared<std::deque<std::function<void()>>>();
    JobLauncher launcher() {
        return [jobs = jobs](std::function<void()> job) { jobs->push_back(std::move(job)); };
    }
    std::size_t runAll() {
        std::size_t n = 0;
        while (!jobs->empty()) {
            auto job = std::move(jobs->front());
            jobs->pop_front();
            job();
            ++n;
        }
        return n;
    }
    std::size_t pending() const { return jobs->size(); }
};

inline SystemTime at(long long secondsSinceEpoch) { return SystemTime(std::chrono::seconds(secondsSinceEpoch)); }

struct StoreFixture {
    TempDir dir;
    ManualMainQueue mainQueue;
    ManualJobs jobs;
    std::shared_ptr<SystemTime> clock = std::make_shared<SystemTime>(at(1741944413)); // 2025-03-14T09:26:53Z
    RecentFoldersServices services = makeServices();
    std::unique_ptr<RecentFoldersStore> store;

    explicit StoreFixture(int maximumCount = RecentFoldersStore::defaultMaximumCount) { reopen(maximumCount); }

    RecentFoldersServices makeServices() {
        RecentFoldersServices s = RecentFoldersServices::live();
        s.now = [clock = clock] { return *clock; };
        return s;
    }

    void reopen(int maximumCount = RecentFoldersStore::defaultMaximumCount) {
        store = std::make_unique<RecentFoldersStore>(mainQueue, storeFile(), maximumCount, services, jobs.launcher());
    }

    std::filesystem::path storeFile() const { return dir / "support/recent-folders.json"; }

    std::filesystem::path folder(const std::string& name) const {
        std::filesystem::create_directories(dir / name);
        return dir / name;
    }

    // Runs the probe jobs and the main queue until both are idle (no time passes
    // beyond what deadlines need).
    void settle() {
        while (jobs.runAll() + mainQueue.runReady() > 0) {}
    }

    void record(const std::filesystem::path& f, long long seconds) {
        *clock = at(seconds);
        store->recordSuccessfulOpen(f);
        settle();
    }
};

} // namespace vesk::test
