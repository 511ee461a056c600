/*
 * Loads a LUT through three stages, cheapest first: an entry checked within recheckInterval is
 * returned as is, then a file whose stat identity still matches is returned, and only otherwise is
 * the file parsed. Entries live in a list ordered by recency, and byPath_ maps each path to its
 * list node. bytes_ holds the sum of the stored tables' byteCount. The mutex is taken separately
 * for each stage and released in between, so each stage looks the path up again.
 */
#include "Engine/Color/CubeLUTCache.h"

#include <chrono>
#include <optional>
#include <sys/stat.h>

namespace vesk {

namespace {

double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The identity of the regular file at `path`, or nothing when it cannot be read (a
// missing file, or something else than a regular file; the read reports why).
std::optional<CubeLUTCache::FileIdentity> identityOf(const std::string& path) {
    struct stat st {};
    // A failed stat or a non-regular file gives nullopt. In load, a nullopt identity means the
    // cached entry is not reused and the parsed table is not stored.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return CubeLUTCache::FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                                      static_cast<std::int64_t>(st.st_size),
                                      static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                      static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

} // namespace

// An empty Clock falls back to steadySeconds, so clock_ is always callable.
CubeLUTCache::CubeLUTCache(std::size_t byteBudget, Clock clock)
    : byteBudget_(byteBudget), clock_(clock ? std::move(clock) : Clock(steadySeconds)) {}

CubeLUTCache& CubeLUTCache::shared() {
    static CubeLUTCache cache;
    return cache;
}

// splice relinks the node at the front without copying it and keeps every iterator valid, so
// byPath_ still points at it.
void CubeLUTCache::touchLocked(Entries::iterator it) { entries_.splice(entries_.begin(), entries_, it); }

void CubeLUTCache::eraseLocked(const std::string& path) {
    auto found = byPath_.find(path);
    if (found == byPath_.end()) return;
    // The byte count is subtracted before the erase, because the iterator dangles afterwards.
    bytes_ -= found->second->lut->byteCount();
    entries_.erase(found->second);
    byPath_.erase(found);
}

Expected<std::shared_ptr<const CubeLUT>, CubeLUT::LoadError> CubeLUTCache::load(const std::string& path) {
    const double now = clock_();
    {
        std::lock_guard lock(mutex_);
        auto found = byPath_.find(path);
        // now is read once, before the lock is taken. With checkedAt 10.0, a now of 10.6 returns
        // the entry without a stat, and a now of 11.0 falls through to the identity check.
        if (found != byPath_.end() && now - found->second->checkedAt < recheckInterval) {
            touchLocked(found->second);
            return found->second->lut;
        }
    }

    const std::optional<FileIdentity> before = identityOf(path);
    if (before) {
        std::lock_guard lock(mutex_);
        auto found = byPath_.find(path);
        if (found != byPath_.end() && found->second->identity == *before) {
            // Refreshing checkedAt starts a new window in which the entry is trusted without a
            // stat.
            found->second->checkedAt = now;
            touchLocked(found->second);
            return found->second->lut;
        }
    }

    auto parsed = CubeLUT::fromFile(path);
    if (!parsed) {
        std::lock_guard lock(mutex_);
        eraseLocked(path);
        return unexpected(parsed.error());
    }
    auto lut = std::make_shared<const CubeLUT>(std::move(parsed).value());

    // Keep the table only when the file did not change while it was read; otherwise
    // the identity could not vouch for the content, and the next load reads again.
    const std::optional<FileIdentity> after = identityOf(path);
    std::lock_guard lock(mutex_);
    // The old entry is dropped first, so bytes_ never counts a path twice and byPath_ never keeps
    // a node of a replaced entry.
    eraseLocked(path);
    if (before && after && *before == *after && lut->byteCount() <= byteBudget_) {
        entries_.push_front(Entry{path, *after, lut, now});
        byPath_[path] = entries_.begin();
        bytes_ += lut->byteCount();
        // The new entry fits the budget by itself and sits at the front, so eviction from the back
        // stops before reaching it. With a budget of 100, an older 60 plus a new 50 gives 110, and
        // evicting the 60 leaves 50.
        while (bytes_ > byteBudget_ && entries_.size() > 1) {
            const std::string oldest = entries_.back().path; // erasing frees the entry's own copy
            eraseLocked(oldest);
        }
    }
    // The table is returned even when it was not stored (file changed, no identity, or over
    // budget).
    return lut;
}

// CubeLUT::load always goes through the process-wide cache.
Expected<std::shared_ptr<const CubeLUT>, CubeLUT::LoadError> CubeLUT::load(const std::string& path) {
    return CubeLUTCache::shared().load(path);
}

bool CubeLUTCache::contains(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return byPath_.count(path) != 0;
}

std::size_t CubeLUTCache::entryCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::size_t CubeLUTCache::byteCount() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::vector<std::string> CubeLUTCache::pathsByRecency() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Entry& e : entries_) out.push_back(e.path);
    return out;
}

} // namespace vesk
