/*
 * Keeps the audit trail in memory, optionally backed by an AuditLogStorage, and tells observers
 * when it changes. record() normalizes each entry, then either folds connection noise into an
 * earlier entry of its kind through storage's replaceNewest, or appends through storage (which may
 * return a whole trail to adopt) or trims in memory to cap_. After every change it posts snapshots
 * to observers on their main queues. A storage error latches the log: later records fail and
 * failure observers hear once. mutex_ guards entries_, observers_ and the latch, and each
 * Observer's own mutex is always taken after it.
 */
#include "MCP/Audit/AuditLog.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <deque>
#include <map>
#include <tuple>

#include "MCP/Audit/AuditFileStorage.h"
#include "MCP/Tools/AuditText.h"

namespace vesk::mcp {

namespace {

constexpr double kUnixEpochSinceReference = -978307200.0; // 1970-01-01 in seconds from 2001-01-01

// One row per system event: the raw reason string that marks its entry, the entry's tool and
// phase, and the detail text shown for it.
struct EventRow {
    const char* raw;
    const char* tool;
    AuditLog::Entry::Phase phase;
    const char* detail;
};

EventRow eventRow(AuditLog::SystemEvent event) {
    using P = AuditLog::Entry::Phase;
    switch (event) {
    case AuditLog::SystemEvent::consentEnabled:
        return {"consent:enabled", "service", P::allowed, "MCP service enabled."};
    case AuditLog::SystemEvent::consentDisabled:
        return {"consent:disabled", "service", P::denied, "MCP service disabled."};
    case AuditLog::SystemEvent::connectionOpened:
        return {"connection:opened", "connection", P::allowed, "Agent connection opened."};
    case AuditLog::SystemEvent::connectionClosed:
        return {"connection:closed", "connection", P::completed, "Agent connection closed."};
    case AuditLog::SystemEvent::authenticationTokenMismatch:
        return {"authentication:token-mismatch", "connection", P::denied, "Agent authentication failed."};
    case AuditLog::SystemEvent::authenticationTimeout:
        return {"authentication:timeout", "connection", P::denied, "Agent authentication failed."};
    case AuditLog::SystemEvent::authenticationMalformed:
        return {"authentication:malformed", "connection", P::denied, "Agent authentication failed."};
    case AuditLog::SystemEvent::connectionRefused:
        return {"connection:refused", "connection", P::denied, "Agent refused: another agent is connected."};
    }
    return {"unspecified", "connection", P::denied, ""};
}

// The last of the system events: every one up to it has a row above.
constexpr AuditLog::SystemEvent kLastSystemEvent = AuditLog::SystemEvent::connectionRefused;

// The system event whose reason an entry carries, if any.
std::optional<AuditLog::SystemEvent> systemEventOf(const std::optional<std::string>& reason) {
    // An entry is a system event only when its reason equals one row's raw string. The three
    // authentication failures share a detail but differ here.
    if (!reason) return std::nullopt;
    for (int e = 0; e <= int(kLastSystemEvent); ++e)
        if (*reason == eventRow(AuditLog::SystemEvent(e)).raw) return AuditLog::SystemEvent(e);
    return std::nullopt;
}

// Connection noise: what anyone who reaches the socket can cause as often as it likes,
// without the token (a failed authentication, whatever its reason, a silent connection
// closed to make room among them) or with it while another agent is connected (a
// refusal).
bool isConnectionNoise(const AuditLog::Entry& entry) {
    using E = AuditLog::SystemEvent;
    // Among the system events only the three authentication failures and the refusal pass: the
    // others use tool "service" or a phase other than denied.
    if (entry.tool != "connection" || entry.phase != AuditLog::Entry::Phase::denied) return false;
    // Matching the reason alone is not enough, since an ordinary tool entry could carry the same
    // reason text.
    const auto event = systemEventOf(entry.reason);
    return event == E::authenticationTokenMismatch || event == E::authenticationTimeout ||
           event == E::authenticationMalformed || event == E::connectionRefused;
}

// Where `next` is connection noise, the entry it joins: the newest of its kind (its
// reason) while that is among the newest noiseJoinWindow (50) entries, whatever lies
// between. Nothing when it is something else, or when its kind has no entry that
// recent. So two entries of one kind have at least 50 others between them, and however
// noise interleaves with tool calls, each 51 entries in a row hold at most one entry of
// each of the four kinds: of the 1,000 entries the application keeps, noise takes at
// most 80, and a burst of noise with nothing between stays one entry per kind. In a
// persistent log this holds within each file: an entry a rotation moved into the
// archive is not rewritten, so its kind starts a new entry in the base file.
std::optional<std::size_t> noiseJoinedBy(const std::vector<AuditLog::Entry>& trail, const AuditLog::Entry& next) {
    if (!isConnectionNoise(next)) return std::nullopt;
    // The condition keeps i at or above size - 50. Example: with 120 entries, i runs from 119 down
    // to 70. The noise check on trail[i] stops a tool entry with the same reason text from being
    // joined.
    for (std::size_t i = trail.size(); i-- > 0 && trail.size() - i <= AuditLog::noiseJoinWindow;)
        if (trail[i].reason == next.reason && isConnectionNoise(trail[i])) return i;
    return std::nullopt;
}

} // namespace

const char* rawValue(AuditLog::Entry::Phase phase) {
    // Indexed by the enum value, so this order must match the Phase enumerators; auditPhaseFromRaw
    // walks them up to failed on the same assumption.
    static const char* names[] = {"requested", "allowed", "denied", "started", "skipped", "completed", "failed"};
    return names[std::size_t(phase)];
}

std::optional<AuditLog::Entry::Phase> auditPhaseFromRaw(std::string_view raw) {
    // Exact, case-sensitive match against each raw name; an unknown name yields nothing.
    for (int i = 0; i <= int(AuditLog::Entry::Phase::failed); ++i)
        if (raw == rawValue(AuditLog::Entry::Phase(i))) return AuditLog::Entry::Phase(i);
    return std::nullopt;
}

const char* rawValue(AuditLog::SystemEvent event) { return eventRow(event).raw; }

const char* description(AuditLog::PersistenceError error) {
    switch (error) {
    case AuditLog::PersistenceError::unsafeStorage:
        return "The audit storage location is unsafe.";
    case AuditLog::PersistenceError::storageInUse:
        return "The audit storage location already has an active owner.";
    case AuditLog::PersistenceError::ioFailure:
        return "The audit entry could not be persisted.";
    case AuditLog::PersistenceError::entryTooLarge:
        return "The normalized audit entry exceeds the retention limit.";
    case AuditLog::PersistenceError::exportFailed:
        return "The audit export could not be written.";
    }
    return "";
}

std::optional<std::string> normalizedAuditReason(std::optional<std::string_view> reason) {
    if (!reason) return std::nullopt;
    // Only ASCII passes, so bytes are scalars here; anything longer than 128 bytes is
    // either too long or holds a non-ASCII scalar.
    if (reason->empty() || reason->size() > 128) return std::string("unspecified");
    // The first byte must be a lowercase letter or digit, and later bytes may also be '-', '.',
    // ':' or '_'. Example: "auth:timeout" passes; ":x" and "Token" both become "unspecified".
    for (std::size_t i = 0; i < reason->size(); ++i) {
        const char c = (*reason)[i];
        const bool always = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        const bool later = c == '-' || c == '.' || c == ':' || c == '_';
        if (!always && !(later && i > 0)) return std::string("unspecified");
    }
    return std::string(*reason);
}

// Groups calls by tool, tier and detail, oldest first. requested opens a call; allowed joins the
// oldest call not yet allowed, or opens one already allowed; any other phase closes the oldest
// open call of its key. An outcome-unknown entry marks itself and every entry of every open call,
// then forgets them all. unfinished is the number of calls still open at the end.
AuditCallTally tallyAuditCalls(const std::vector<AuditLog::Entry>& entries) {
    using Phase = AuditLog::Entry::Phase;
    struct Call {
        std::vector<std::size_t> entries;
        bool allowed = false;
    };
    AuditCallTally tally;
    tally.outcomeUnknown.assign(entries.size(), false);
    // The keys are views into `entries`, which outlives this map.
    std::map<std::tuple<std::string_view, ToolTier, std::string_view>, std::deque<Call>> open;
    std::size_t openCount = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const AuditLog::Entry& entry = entries[i];
        // Checked before the system-event skip, so this reason takes effect whatever else the
        // entry holds.
        if (entry.reason == std::optional<std::string>(kAuditOutcomeUnknownReason)) {
            for (const auto& [key, calls] : open)
                for (const Call& call : calls)
                    for (std::size_t j : call.entries) tally.outcomeUnknown[j] = true;
            tally.outcomeUnknown[i] = true;
            open.clear();
            openCount = 0;
            continue;
        }
        if (systemEventOf(entry.reason)) continue;
        // operator[] creates an empty queue for a key first seen at a closing phase; the pop below
        // then does nothing.
        auto& calls = open[{entry.tool, entry.tier, entry.detail}];
        if (entry.phase == Phase::requested) {
            calls.push_back({{i}, false});
            ++openCount;
        } else if (entry.phase == Phase::allowed) {
            // Example: requested, requested, allowed, allowed pairs each allowed with one request
            // in turn; a third allowed would open a new call.
            auto call = std::find_if(calls.begin(), calls.end(), [](const Call& c) { return !c.allowed; });
            if (call == calls.end()) {
                calls.push_back({{i}, true});
                ++openCount;
            } else {
                call->entries.push_back(i);
                call->allowed = true;
            }
        } else if (!calls.empty()) {
            calls.pop_front();
            --openCount;
        }
    }
    tally.unfinished = openCount;
    return tally;
}

AuditLog::Entry AuditLog::Entry::make(double at, std::string_view tool, ToolTier tier, Phase phase,
                                      std::string_view detail, std::optional<std::string_view> reason) {
    Entry entry;
    // A NaN or infinite time becomes the Unix epoch in reference seconds.
    entry.at = std::isfinite(at) ? at : kUnixEpochSinceReference;
    entry.tool = MCPAuditText::normalized(tool, MCPAuditText::kUnicodeScalarLimit, "unavailable");
    entry.tier = tier;
    entry.phase = phase;
    entry.detail = MCPAuditText::normalized(detail, MCPAuditText::kUnicodeScalarLimit, "");
    entry.reason = normalizedAuditReason(reason);
    return entry;
}

AuditLog::Entry AuditLog::Entry::normalized() const {
    std::optional<std::string_view> why;
    if (reason) why = *reason;
    Entry entry = make(at, tool, tier, phase, detail, why);
    // make leaves count at its default, so the stored count is carried over here, never below 1.
    entry.count = std::max<std::int64_t>(count, 1);
    return entry;
}

// reason is left out when absent and count when it is 1, which are exactly the values fromJson
// assumes when they are missing.
json::Value AuditLog::Entry::toJson() const {
    json::Value out = json::Value::object();
    out["at"] = at;
    out["tool"] = tool;
    out["tier"] = rawValue(tier);
    out["phase"] = rawValue(phase);
    out["detail"] = detail;
    if (reason) out["reason"] = *reason;
    if (count > 1) out["count"] = count;
    return out;
}

// All five required members must be present with the right JSON types, and tier and phase must
// name known values. A null reason reads as absent. Everything then passes through make, so text
// read from a file meets the same rules as a fresh entry.
std::optional<AuditLog::Entry> AuditLog::Entry::fromJson(const json::Value& value) {
    if (!value.is_object()) return std::nullopt;
    auto at = value.find("at");
    auto tool = value.find("tool");
    auto tier = value.find("tier");
    auto phase = value.find("phase");
    auto detail = value.find("detail");
    if (at == value.end() || !at->is_number() || tool == value.end() || !tool->is_string() || tier == value.end() ||
        !tier->is_string() || phase == value.end() || !phase->is_string() || detail == value.end() ||
        !detail->is_string())
        return std::nullopt;
    auto tierValue = toolTierFromRaw(tier->get<std::string>());
    auto phaseValue = auditPhaseFromRaw(phase->get<std::string>());
    if (!tierValue || !phaseValue) return std::nullopt;
    std::optional<std::string> reasonText;
    if (auto reason = value.find("reason"); reason != value.end() && !reason->is_null()) {
        if (!reason->is_string()) return std::nullopt;
        reasonText = reason->get<std::string>();
    }
    std::int64_t count = 1;
    if (auto counted = value.find("count"); counted != value.end()) {
        if (!counted->is_number()) return std::nullopt;
        // A fraction or a count below 1 reads as 1: the entry itself still stands.
        if (counted->is_number_unsigned())
            count = std::int64_t(std::min<std::uint64_t>(counted->get<std::uint64_t>(), INT64_MAX));
        else if (counted->is_number_integer())
            count = counted->get<std::int64_t>();
    }
    std::optional<std::string_view> why;
    if (reasonText) why = *reasonText;
    Entry entry =
        make(at->get<double>(), tool->get<std::string>(), *tierValue, *phaseValue, detail->get<std::string>(), why);
    entry.count = std::max<std::int64_t>(count, 1);
    return entry;
}

AuditLog::RetentionPolicy::RetentionPolicy(std::int64_t entries, std::int64_t bytes, std::int64_t rotated)
    : maximumEntriesPerFile(std::max<std::int64_t>(entries, 1)),
      maximumFileBytes(std::max<std::int64_t>(bytes, 16384)),
      rotatedFileCount(std::clamp<std::int64_t>(rotated, 0, 16)) {}

std::int64_t AuditLog::RetentionPolicy::maximumRetainedEntries() const {
    std::int64_t product = 0;
    // One base file plus the rotated ones. Example: 1000 per file and 4 rotated gives 5000; an
    // overflow saturates at INT64_MAX.
    if (__builtin_mul_overflow(maximumEntriesPerFile, rotatedFileCount + 1, &product))
        return std::numeric_limits<std::int64_t>::max();
    return product;
}

AuditLog::AuditLog(std::int64_t cap) : cap_(std::size_t(std::max<std::int64_t>(cap, 1))) {}

AuditLog::AuditLog(std::unique_ptr<AuditLogStorage> storage, std::vector<Entry> retained, RetentionPolicy retention)
    : entries_(std::move(retained)),
      cap_(std::size_t(retention.maximumRetainedEntries())),
      storage_(std::move(storage)) {}

AuditLog::~AuditLog() = default;

// One observer's mailbox: it holds at most the newest undelivered snapshot and at most
// one pending delivery on the main queue, so a slow consumer never queues up a backlog.
struct AuditLog::Observer {
    std::mutex mutex;
    MainQueue* queue = nullptr;
    // How many of the newest entries each snapshot carries; 0 makes every snapshot empty.
    std::int64_t limit = 0;
    std::function<void(std::vector<Entry>)> onSnapshot;
    std::optional<std::vector<Entry>> newest;
    bool deliveryPosted = false;
    bool active = true;
    // A failure observer's: it has no snapshots.
    std::function<void()> onFailure;
    bool failurePosted = false;

    // Posts at most once in the observer's life, since failurePosted is never reset. The task owns
    // `self`, so the observer outlives a released Observation until the task runs, then returns
    // without calling.
    void offerFailure(const std::shared_ptr<Observer>& self) {
        std::lock_guard lock(mutex);
        if (!onFailure || failurePosted) return;
        failurePosted = true;
        queue->post([self] {
            std::function<void()> consumer;
            {
                std::lock_guard lock(self->mutex);
                if (!self->active) return;
                consumer = self->onFailure;
            }
            // Called outside the observer's mutex, so the callback may reach the observer again
            // without deadlock.
            consumer();
        });
    }

    // Replaces any undelivered snapshot and posts only when nothing is pending. Example: three
    // records before the queue runs give one delivery, holding the third snapshot.
    void offer(std::vector<Entry> snapshot, const std::shared_ptr<Observer>& self) {
        std::lock_guard lock(mutex);
        newest = std::move(snapshot);
        if (deliveryPosted) return;
        deliveryPosted = true;
        queue->post([self] { self->deliver(); });
    }

    void deliver() {
        std::optional<std::vector<Entry>> snapshot;
        std::function<void(std::vector<Entry>)> consumer;
        {
            std::lock_guard lock(mutex);
            // Cleared first so an offer that arrives while the consumer runs posts a fresh
            // delivery.
            deliveryPosted = false;
            if (!active || !newest) return;
            snapshot = std::move(newest);
            newest.reset();
            consumer = onSnapshot;
        }
        consumer(std::move(*snapshot));
    }
};

class AuditLog::Observation {
public:
    explicit Observation(std::shared_ptr<Observer> observer) : observer_(std::move(observer)) {}
    // Releasing the Observation stops deliveries: pending tasks find it inactive, and the log
    // drops it at the next dropReleasedObservers.
    ~Observation() {
        std::lock_guard lock(observer_->mutex);
        observer_->active = false;
        observer_->newest.reset();
    }

private:
    std::shared_ptr<Observer> observer_;
};

std::shared_ptr<AuditLog::Observation> AuditLog::observeRecent(std::int64_t limit, MainQueue& queue,
                                                               std::function<void(std::vector<Entry>)> onSnapshot) {
    auto observer = std::make_shared<Observer>();
    observer->queue = &queue;
    observer->limit = std::max<std::int64_t>(limit, 0);
    observer->onSnapshot = std::move(onSnapshot);
    std::lock_guard lock(mutex_);
    observers_.push_back(observer);
    // The first delivery is the current state; it is offered under mutex_ so no record can slip in
    // between registering and this snapshot.
    observer->offer(lastEntries(observer->limit), observer);
    return std::make_shared<Observation>(observer);
}

std::shared_ptr<AuditLog::Observation> AuditLog::observeFailure(MainQueue& queue, std::function<void()> onFailure) {
    auto observer = std::make_shared<Observer>();
    observer->queue = &queue;
    observer->onFailure = std::move(onFailure);
    std::lock_guard lock(mutex_);
    observers_.push_back(observer);
    // A failure that latched before the call is reported at once.
    if (persistenceFailureLatched_) observer->offerFailure(observer);
    return std::make_shared<Observation>(observer);
}

// Callers hold mutex_; each observer's mutex is taken after it, the same order offer uses.
void AuditLog::dropReleasedObservers() {
    std::erase_if(observers_, [](const std::shared_ptr<Observer>& observer) {
        std::lock_guard lock(observer->mutex);
        return !observer->active;
    });
}

// The caller holds mutex_. Nothing shown ever clears the latch.
void AuditLog::latchFailure() {
    persistenceFailureLatched_ = true;
    dropReleasedObservers();
    for (const auto& observer : observers_) observer->offerFailure(observer);
}

void AuditLog::publishSnapshots() {
    dropReleasedObservers();
    for (const auto& observer : observers_)
        if (observer->onSnapshot) observer->offer(lastEntries(observer->limit), observer);
}

// The caller holds mutex_. Example: limit 10 with 4 entries returns all 4.
std::vector<AuditLog::Entry> AuditLog::lastEntries(std::int64_t limit) const {
    if (limit < 1) return {};
    const std::size_t n = std::min<std::size_t>(std::size_t(limit), entries_.size());
    return std::vector<Entry>(entries_.end() - std::ptrdiff_t(n), entries_.end());
}

Expected<std::unique_ptr<AuditLog>, AuditLog::PersistenceError>
AuditLog::openPersistent(const std::string& path, RetentionPolicy retention) {
    auto opened = AuditFileStorage::open(path, retention);
    if (!opened) return unexpected(opened.error());
    return std::make_unique<AuditLog>(std::move(opened->storage), std::move(opened->entries), retention);
}

// Builds the array under the lock, then encodes it outside it as pretty JSON, oldest entry first.
Expected<std::string, AuditLog::PersistenceError> AuditLog::exportData() const {
    json::Value document = json::Value::array();
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : entries_) document.push_back(entry.toJson());
    }
    auto text = json::encode(document, json::Style::pretty);
    if (!text) return unexpected(PersistenceError::exportFailed);
    return std::move(*text);
}

Expected<void, AuditLog::PersistenceError> AuditLog::exportTo(const std::string& destination) const {
    // exportData takes and releases mutex_ before the lock below; std::mutex is not recursive, so
    // the order matters.
    auto bytes = exportData();
    if (!bytes) return unexpected(PersistenceError::exportFailed);
    std::lock_guard lock(mutex_);
    if (storage_) {
        auto reserved = storage_->isReservedExportDestination(destination);
        // A failed check and a reserved path both refuse: the storage decides which destinations
        // belong to its own files.
        if (!reserved || *reserved) return unexpected(PersistenceError::exportFailed);
        if (!storage_->writeExport(*bytes, destination)) return unexpected(PersistenceError::exportFailed);
        return {};
    }
    if (!writePrivateAuditExport(*bytes, destination, AuditStorageSystem::live()))
        return unexpected(PersistenceError::exportFailed);
    return {};
}

Expected<bool, AuditLog::PersistenceError> AuditLogStorage::replaceNewest(const std::vector<AuditLog::Entry>&,
                                                                         const std::vector<AuditLog::Entry>&) {
    // false means "not replaced", so record falls back to appending a new entry.
    return false;
}

Expected<bool, AuditLog::PersistenceError> AuditLogStorage::isReservedExportDestination(const std::string&) {
    return false;
}

Expected<void, AuditLog::PersistenceError> AuditLogStorage::writeExport(std::string_view bytes,
                                                                        const std::string& destination) {
    return writePrivateAuditExport(bytes, destination, AuditStorageSystem::live());
}

bool AuditLog::isPersistent() const {
    std::lock_guard lock(mutex_);
    // Stays false after a failure even though storage_ is still set.
    return storage_ != nullptr && !persistenceFailureLatched_;
}

bool AuditLog::hasFailed() const {
    std::lock_guard lock(mutex_);
    return persistenceFailureLatched_;
}

void AuditLog::appendTrimmed(Entry entry) {
    entries_.push_back(std::move(entry));
    // Example: cap 1000 and 1001 entries erases the oldest one.
    if (entries_.size() > cap_) entries_.erase(entries_.begin(), entries_.begin() + std::ptrdiff_t(entries_.size() - cap_));
}

Expected<void, AuditLog::PersistenceError> AuditLog::record(const Entry& entry) {
    Entry normal = entry.normalized();
    std::lock_guard lock(mutex_);
    // Only storage calls latch, so an in-memory log never refuses here.
    if (storage_ && persistenceFailureLatched_) return unexpected(PersistenceError::ioFailure);
    if (const auto joins = noiseJoinedBy(entries_, normal)) {
        // The entry keeps the time of the first event it counts and counts this one too;
        // the entries after it stay as they are.
        const std::vector<Entry> previous(entries_.begin() + std::ptrdiff_t(*joins), entries_.end());
        std::vector<Entry> replacement = previous;
        Entry& joined = replacement.front();
        // Saturating addition. Example: 3 plus 1 gives 4, and INT64_MAX stays INT64_MAX.
        joined.count = normal.count > INT64_MAX - joined.count ? INT64_MAX : joined.count + normal.count;
        // Without storage the join always succeeds.
        Expected<bool, PersistenceError> replaced = true;
        if (storage_) replaced = storage_->replaceNewest(previous, replacement);
        if (!replaced) {
            latchFailure();
            return unexpected(replaced.error());
        }
        if (*replaced) {
            // Only the joined entry changes; it keeps its first time.
            entries_[*joins] = std::move(joined);
            publishSnapshots();
            return {};
        }
        // The base file does not end in those entries as they were written (most often
        // a rotation moved the one to join into the archive): a new entry.
    }
    if (!storage_) {
        appendTrimmed(std::move(normal));
        publishSnapshots();
        return {};
    }
    auto written = storage_->append(normal);
    if (!written) {
        latchFailure();
        return unexpected(written.error());
    }
    // When storage returns a trail, it replaces the memory copy wholesale instead of being trimmed
    // here.
    if (written->has_value())
        entries_ = std::move(**written);
    else
        appendTrimmed(std::move(normal));
    publishSnapshots();
    return {};
}

Expected<void, AuditLog::PersistenceError> AuditLog::record(SystemEvent event, double at) {
    const EventRow row = eventRow(event);
    // System events use tier read and their raw string as reason, which is how systemEventOf and
    // isConnectionNoise recognise them later.
    return record(Entry::make(at, row.tool, ToolTier::read, row.phase, row.detail, std::string_view(row.raw)));
}

std::vector<AuditLog::Entry> AuditLog::recent(std::int64_t limit) const {
    std::lock_guard lock(mutex_);
    return lastEntries(limit);
}

std::size_t AuditLog::count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

double AuditLog::now() {
    using namespace std::chrono;
    const double unix = duration<double>(system_clock::now().time_since_epoch()).count();
    // Seconds from 2001-01-01. Example: Unix time 978307200 becomes 0.
    return unix + kUnixEpochSinceReference;
}

} // namespace vesk::mcp
