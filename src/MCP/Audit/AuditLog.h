#pragma once
// The trail of everything agents ask of the application and of the events around
// their sessions. Every entry is normalised on the way in. A log in memory keeps the
// newest entries up to its cap; a log over a storage writes every entry there before
// it counts as recorded, and after the first failed write refuses every further one
// for its whole life, so that the host fails closed instead of acting without a trail.
//
// An actor under its own mutex: every operation may be called from any thread, and
// record() does its storage work on the caller's thread before the next operation of
// the log starts, so the trail's order is the order in which entries were accepted.

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MCP/Tools/ToolModel.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Expected.h"
#include "Platform/Foundation/Json.h"

namespace vesk::mcp {

class AuditLogStorage;

class AuditLog {
public:
    // Connection noise joins the newest entry of its kind while that entry is among the
    // newest this many entries: no more than the activity pane shows, so an entry that
    // still counts is one the pane lists.
    static constexpr std::size_t noiseJoinWindow = 50;

    struct Entry {
        enum class Phase { requested, allowed, denied, started, skipped, completed, failed };

        // Seconds since 2001-01-01T00:00:00Z.
        double at = 0;
        std::string tool;
        ToolTier tier = ToolTier::read;
        Phase phase = Phase::requested;
        std::string detail;
        std::optional<std::string> reason;
        // How many like events the entry stands for. Connection noise (a failed
        // authentication of each reason, an agent refused while another is connected)
        // joins the newest entry of its kind while that is among the trail's newest
        // noiseJoinWindow entries: that entry keeps the time of the first one and counts them all, so
        // however often a client connects, and however that falls between tool calls,
        // noise keeps to a small share of the trail. 1 for the rest.
        std::int64_t count = 1;

        // Stores every field normalised: a non-finite time becomes 1970-01-01, tool and
        // detail become one bounded line ("unavailable" for a tool that keeps nothing),
        // the reason follows the audit reason rule.
        static Entry make(double at, std::string_view tool, ToolTier tier, Phase phase, std::string_view detail,
                          std::optional<std::string_view> reason);
        Entry normalized() const;

        // Members at, tool, tier, phase, detail, reason (left out when absent) and count
        // (left out when 1, so other entries read as they always did).
        json::Value toJson() const;
        // Nothing for an object that lacks a member, has one of the wrong type or names
        // an unknown tier or phase; a null reason reads as absent, a missing count as 1.
        // Normalised.
        static std::optional<Entry> fromJson(const json::Value& value);

        bool operator==(const Entry&) const = default;
    };

    enum class SystemEvent {
        consentEnabled,
        consentDisabled,
        connectionOpened,
        connectionClosed,
        authenticationTokenMismatch,
        authenticationTimeout,
        authenticationMalformed,
        // An authenticated agent turned away because another one is connected.
        connectionRefused,
    };

    enum class PersistenceError { unsafeStorage, storageInUse, ioFailure, entryTooLarge, exportFailed };

    struct RetentionPolicy {
        RetentionPolicy(std::int64_t maximumEntriesPerFile, std::int64_t maximumFileBytes, std::int64_t rotatedFileCount);
        std::int64_t maximumEntriesPerFile;
        std::int64_t maximumFileBytes;
        std::int64_t rotatedFileCount;
        std::int64_t maximumRetainedEntries() const;
        bool operator==(const RetentionPolicy&) const = default;
    };

    // A log in memory that keeps the newest `cap` entries (at least one).
    explicit AuditLog(std::int64_t cap);
    // A log over an opened storage, holding the entries the storage retained.
    AuditLog(std::unique_ptr<AuditLogStorage> storage, std::vector<Entry> retained, RetentionPolicy retention);
    // The persistent log of the JSON Lines file at `path` (an absolute path whose folder
    // is reached without links), holding the trail it retained. Fails with the
    // storage's error; a log that fails to open is not usable at all.
    static Expected<std::unique_ptr<AuditLog>, PersistenceError> openPersistent(const std::string& path,
                                                                               RetentionPolicy retention);
    ~AuditLog();

    AuditLog(const AuditLog&) = delete;
    AuditLog& operator=(const AuditLog&) = delete;

    // A storage is present and no write has failed.
    bool isPersistent() const;
    // A write failed: the log refuses every further one for the rest of its life.
    bool hasFailed() const;

    Expected<void, PersistenceError> record(const Entry& entry);
    Expected<void, PersistenceError> record(SystemEvent event, double at);

    // The newest min(limit, count) entries, oldest first; none for a limit below 1.
    std::vector<Entry> recent(std::int64_t limit) const;
    std::size_t count() const;

    // A live view of the newest `limit` entries (a negative limit counts as 0), oldest
    // first, delivered on the main queue: the current ones at once, then after every
    // change. A consumer that falls behind gets only the newest snapshot. Delivery
    // stops when the returned handle is released; the queue must outlive it.
    class Observation;
    [[nodiscard]] std::shared_ptr<Observation>
    observeRecent(std::int64_t limit, MainQueue& queue, std::function<void(std::vector<Entry>)> onSnapshot);
    // Runs `onFailure` once on the main queue when a write has failed (at its next turn
    // when one already has), so that whoever relies on the log hears of it at once.
    // Stops when the returned handle is released.
    [[nodiscard]] std::shared_ptr<Observation> observeFailure(MainQueue& queue, std::function<void()> onFailure);

    // The whole list in memory as a pretty JSON array, oldest first, members sorted.
    Expected<std::string, PersistenceError> exportData() const;
    // Writes exportData() as an owner-only file at `destination`, refusing any of the
    // storage's own files, names or aliases. Every failure is exportFailed.
    Expected<void, PersistenceError> exportTo(const std::string& destination) const;
    // Seconds since 2001-01-01T00:00:00Z now.
    static double now();

private:
    struct Observer;
    void appendTrimmed(Entry entry);
    void publishSnapshots();
    void dropReleasedObservers();
    // A write failed: every later one is refused, and the failure's observers hear of it.
    void latchFailure();
    std::vector<Entry> lastEntries(std::int64_t limit) const;

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::size_t cap_;
    std::unique_ptr<AuditLogStorage> storage_;
    bool persistenceFailureLatched_ = false;
    std::vector<std::shared_ptr<Observer>> observers_; // released ones are dropped at the next publish
};

// The storage seam of a persistent log: one durable append per entry.
class AuditLogStorage {
public:
    virtual ~AuditLogStorage() = default;
    // Writes one normalised entry. Answers the whole retained trail when the storage
    // rewrote its files (the log takes it as its list), nothing when it only appended.
    virtual Expected<std::optional<std::vector<AuditLog::Entry>>, AuditLog::PersistenceError>
    append(const AuditLog::Entry& entry) = 0;
    // Writes `replacement` in place of the newest entries written, when those are
    // `previous` (as many, oldest first). false when it cannot (the caller appends
    // instead); a storage without the means never does.
    virtual Expected<bool, AuditLog::PersistenceError> replaceNewest(const std::vector<AuditLog::Entry>& previous,
                                                                    const std::vector<AuditLog::Entry>& replacement);
    // Whether writing an export at `destination` would replace or alias one of the
    // storage's own files. A storage without files has none.
    virtual Expected<bool, AuditLog::PersistenceError> isReservedExportDestination(const std::string& destination);
    // Writes the export bytes as a private file.
    virtual Expected<void, AuditLog::PersistenceError> writeExport(std::string_view bytes,
                                                                  const std::string& destination);
};

const char* rawValue(AuditLog::Entry::Phase phase);
std::optional<AuditLog::Entry::Phase> auditPhaseFromRaw(std::string_view raw);
const char* rawValue(AuditLog::SystemEvent event);
const char* description(AuditLog::PersistenceError error);

// The reason of the one entry that closes the calls a trail left without an outcome
// (the application stopped in the middle of them). It keeps the entry's other fields
// to those every reader knows.
inline constexpr const char* kAuditOutcomeUnknownReason = "calls:outcome-unknown";
// That entry's detail, stored in English with the number of calls for "%lld": after an
// earlier run of the application ended in the middle of them, or after the log could
// not be written and agent access stopped.
inline constexpr const char* kAuditOutcomeUnknownAfterStop =
    "Vesk stopped before these calls finished; their outcome is unknown (%lld).";
inline constexpr const char* kAuditOutcomeUnknownAfterAccessStopped =
    "Agent access stopped before these calls finished; their outcome is unknown (%lld).";

// What a trail, oldest first, says of its calls. A call is a "requested" entry with the
// "allowed" entries of the same tool, tier and detail after it (an "allowed" one with
// no request before it, whose request retention dropped, starts one); the next refusal,
// failure or outcome of the same tool, tier and detail closes it, and an outcome-unknown
// entry closes every call still open before it. System events are no calls.
struct AuditCallTally {
    std::size_t unfinished = 0;       // calls still open at the end of the trail
    std::vector<bool> outcomeUnknown; // per entry: one of a call an outcome-unknown
                                      // entry closed, or that entry itself
};
AuditCallTally tallyAuditCalls(const std::vector<AuditLog::Entry>& oldestFirst);

// The audit log's own reason rule: 1 to 128 scalars of a-z and 0-9, with "-", ".",
// ":" and "_" allowed after the first; anything else is "unspecified". Nothing is
// repaired. An absent reason stays absent.
std::optional<std::string> normalizedAuditReason(std::optional<std::string_view> reason);

} // namespace vesk::mcp
