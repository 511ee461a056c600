/*
 * Builds a temporary tree with a support folder and inbox (both mode 0700) plus a photos folder,
 * and wires a ConsumeEnvironment around it. The environment has a fixed clock, collects every
 * diagnostics report into reports, and answers each availability question with volumeUnavailable.
 * The helpers write the inbox requests, the legacy handoff.json, claims and journals that a test
 * needs. Then run and deliverAll pass the legacy path and that environment to handoff::consume.
 * claimNumber and nextModified are shared between calls, so each claim gets a fresh name and each
 * dropped request a later time.
 */
#pragma once
// A hand-off support folder and inbox on disk that tests fill with requests, claims and
// journals bearing the real device and inode numbers, and a loop that runs consume the
// way the editor does: every delivery adopted and acknowledged.

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "Engine/Handoff/HandoffTestSupport.h"
#include "Engine/Handoff/StudioHandoff.h"
#include "TestSupport/TempDir.h"

namespace vesk::test {

struct HandoffDisk {
    TempDir dir;
    std::filesystem::path support = dir / "data/Vesk";
    std::filesystem::path inbox = support / "handoff-inbox";
    std::filesystem::path handoff = support / "handoff.json";
    std::filesystem::path photos = dir / "photos";
    handoff::ConsumeEnvironment environment;
    std::vector<handoff::BacklogDiagnostics> reports;
    int claimNumber = 0;
    // Mutable so the const drop can advance it, and it starts above the 1'700'000'000 given to the
    // legacy file and to claims.
    mutable double nextModified = 1'700'000'100; // requests dropped later are newer

    HandoffDisk() {
        std::filesystem::create_directories(inbox);
        std::filesystem::create_directories(photos);
        ::chmod(support.c_str(), 0700);
        ::chmod(inbox.c_str(), 0700);
        // Fixed at 1'700'001'000 Unix seconds, turned into seconds from the reference date; that
        // is 900 seconds after the first dropped request.
        environment.now = [] { return 1'700'001'000.0 - handoff::kReferenceDateFrom1970; };
        environment.report = [this](const handoff::BacklogDiagnostics& d) { reports.push_back(d); };
        // Each snapshot hands back a function that reports volumeUnavailable for any path it is
        // asked about.
        environment.availabilitySnapshot = [] {
            return handoff::FileAvailabilityFunction(
                [](const std::filesystem::path&) { return handoff::BacklogFileAvailability::volumeUnavailable; });
        };
    }

    std::string photo(const std::string& name) const {
        const auto path = photos / name;
        // Written only when absent, so repeated calls share one file, whose contents are its own
        // name.
        if (!std::filesystem::exists(path)) writeBytes(path, name);
        return path.string();
    }
    std::string missingPhoto(const std::string& name) const { return (photos / name).string(); }

    static std::string request(const std::vector<std::string>& files, const std::string& select = "") {
        std::string json = "{\"files\":[";
        // For example, request({"a","b"}, "b") yields {"files":["a","b"],"select":"b"}; an empty
        // select leaves the key out.
        for (std::size_t i = 0; i < files.size(); ++i) json += (i ? ",\"" : "\"") + files[i] + "\"";
        json += "]";
        if (!select.empty()) json += ",\"select\":\"" + select + "\"";
        return json + "}";
    }

    std::filesystem::path folder(handoff::ClaimLocation location) const {
        // Every location other than inbox maps to the support folder.
        return location == handoff::ClaimLocation::inbox ? inbox : support;
    }
    // A file with a fixed modification time (seconds since 1970), so that merging orders
    // by folder and name.
    static void setModified(const std::filesystem::path& path, double unixSeconds) {
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = time_t(unixSeconds);
        // Both access and modification times are set; 1700000100.25 gives tv_sec 1700000100 and
        // tv_nsec 250000000. AT_SYMLINK_NOFOLLOW stamps a link itself, not its target.
        times[0].tv_nsec = times[1].tv_nsec = long((unixSeconds - double(time_t(unixSeconds))) * 1e9);
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    void drop(const std::string& name, const std::string& json) const {
        writeBytes(inbox / name, json);
        // Post-increment: the first drop gets 1'700'000'100, the second 1'700'000'101, and so on.
        setModified(inbox / name, nextModified++);
    }
    void dropLegacy(const std::string& json) const {
        writeBytes(handoff, json);
        setModified(handoff, 1'700'000'000);
    }
    handoff::ClaimReference identity(handoff::ClaimLocation location, const std::string& name) const {
        struct stat st {};
        ::lstat((folder(location) / name).c_str(), &st);
        return {location, name, std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    }
    // A claim left by an earlier run, with its real identity.
    handoff::ClaimReference claim(handoff::ClaimLocation location, const std::string& json) {
        char name[64];
        // The counter, zero-padded to twelve digits, fills the last UUID group, so the third claim
        // is ".claim-00000000-0000-4000-8000-000000000003.json".
        std::snprintf(name, sizeof name, ".claim-00000000-0000-4000-8000-%012d.json", ++claimNumber);
        writeBytes(folder(location) / name, json);
        setModified(folder(location) / name, 1'700'000'000);
        return identity(location, name);
    }
    void journal(const std::string& name, const handoff::DeliveryJournal& journal) const {
        writeBytes(support / name, *handoff::encodeJournal(journal));
    }
    std::vector<std::string> namesWithPrefix(const std::filesystem::path& where, const std::string& prefix) const {
        std::vector<std::string> found;
        for (const std::string& name : namesIn(where)) {
            // rfind with position 0 only matches at the start, so this is a starts-with test.
            if (name.rfind(prefix, 0) == 0) found.push_back(name);
        }
        return found;
    }

    std::shared_ptr<handoff::Delivery> run() { return handoff::consume(handoff, environment); }

    // Runs until a run delivers nothing, adopting and acknowledging each delivery; the
    // requests in delivery order.
    std::vector<handoff::Request> deliverAll(int maximumRuns = 10) {
        std::vector<handoff::Request> delivered;
        // Stops after maximumRuns, at the first run that returns null, or after the first failed
        // acknowledgement, whose request is still recorded.
        for (int i = 0; i < maximumRuns; ++i) {
            auto delivery = run();
            if (!delivery) break;
            delivered.push_back(delivery->request());
            if (!delivery->acknowledge()) break;
        }
        return delivered;
    }
};

// Converts each name to a path, keeping the order.
inline std::vector<std::filesystem::path> paths(const std::vector<std::string>& files) {
    return {files.begin(), files.end()};
}

} // namespace vesk::test
