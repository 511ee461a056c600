/*
 * Holds the editor's session: the open folder, its images, the selected index, cull metadata with
 * keeper and reject counts, the filter flags and the multi-selection. Each value is written
 * through a setter that emits its signal only on a real change. beginScan and beginHandoffLoad
 * first retire the previous open and clear the state, then read on the background executor and
 * post the outcome to the main queue. There adoptScan or adoptFileList installs it if its
 * generation is still current and tells the host. An OpenTask's stop token lets a newer open or
 * the destructor cancel running work, and isOpening_ keeps filter changes made during an open from
 * reaching the host.
 */
#include "Editor/Library/SessionLibrary.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include <QPointer>

#include "Engine/Library/XmpSidecar.h"
#include "Localization/L10n.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

// Compared byte for byte through PathBytesEqual; lists of different lengths are unequal.
bool samePaths(const std::vector<fs::path>& a, const std::vector<fs::path>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), PathBytesEqual{});
}

bool sameOptionalPath(const std::optional<fs::path>& a, const std::optional<fs::path>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || samePath(*a, *b);
}

// Compared element by element in iteration order, with lengths included.
bool samePathSets(const PathSet& a, const PathSet& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), PathBytesEqual{});
}

// Equal size plus every key of a found in b with an equal value means the maps are equal.
bool sameMetadata(const CullMetadataMap& a, const CullMetadataMap& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [url, meta] : a) {
        auto other = b.find(url);
        if (other == b.end() || !(other->second == meta)) return false;
    }
    return true;
}

// The last path component as the user knows the folder ("/a/b/" -> "b", "/" -> "/").
std::string lastComponent(const fs::path& path) {
    // Trailing slashes are trimmed but a lone "/" is kept; a path with no slash, e.g. "photos", is
    // returned whole.
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const auto slash = text.rfind('/');
    if (slash == std::string::npos || text.size() == 1) return text;
    return text.substr(slash + 1);
}

fs::path parentFolder(const fs::path& file) {
    // "/a/b.raw" gives "/a", "/b.raw" gives "/", and "b.raw", with no slash, gives ".".
    std::string text = file.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const auto slash = text.rfind('/');
    if (slash == std::string::npos) return fs::path(".");
    if (slash == 0) return fs::path("/");
    return fs::path(text.substr(0, slash));
}

} // namespace

SessionLibrary::SessionLibrary(MainQueue& mainQueue, SerialExecutor& background, QObject* parent)
    : QObject(parent), mainQueue_(mainQueue), background_(background) {}

SessionLibrary::~SessionLibrary() {
    // Background work stops at its next check; its late result finds no library.
    if (openTask_) openTask_->cancel();
}

// Only a weak reference is kept, so the library never keeps its host alive, and liveHost() gives
// null once the host is gone.
void SessionLibrary::attach(std::weak_ptr<SessionLibraryHost> host) { host_ = std::move(host); }

std::shared_ptr<SessionLibraryHost> SessionLibrary::liveHost() const { return host_.lock(); }

// --- writes with their notifications and side effects ---------------------------------

void SessionLibrary::writeFolder(std::optional<fs::path> value) {
    const bool changed = !sameOptionalPath(folder_, value);
    folder_ = std::move(value);
    if (changed) emit folderChanged();
}

void SessionLibrary::writeImages(std::vector<fs::path> value) {
    const bool changed = !samePaths(images_, value);
    images_ = std::move(value);
    if (changed) emit imagesChanged();
    // The visible cache is dropped on every write, equal or not; it emits visibleImagesChanged
    // only when a cache existed.
    clearVisibleCache();
}

void SessionLibrary::writeSelectionIndex(std::optional<std::int64_t> value) {
    const bool changed = selectionIndex_ != value;
    selectionIndex_ = value;
    if (changed) emit selectionIndexChanged();
}

void SessionLibrary::writeMetadata(CullMetadataMap value) {
    const bool changed = !sameMetadata(metadata_, value);
    metadata_ = std::move(value);
    if (changed) emit metadataChanged();
    // Counted over images in order (repeats count twice); entries for other URLs never count.
    std::int64_t keepers = 0, rejects = 0;
    // The counts use the current images_, which is why the opens write images before metadata.
    // With images [x, y, x] where x is a keeper, keeperCount_ becomes 2.
    for (const auto& url : images_) {
        auto it = metadata_.find(url);
        if (it == metadata_.end()) continue;
        if (it->second.isKeeper()) ++keepers;
        if (it->second.isReject()) ++rejects;
    }
    if (keepers != keeperCount_) {
        keeperCount_ = keepers;
        emit keeperCountChanged();
    }
    if (rejects != rejectCount_) {
        rejectCount_ = rejects;
        emit rejectCountChanged();
    }
    clearVisibleCache();
}

void SessionLibrary::writeIsOpeningFolder(bool value) {
    const bool changed = isOpeningFolder_ != value;
    isOpeningFolder_ = value;
    if (changed) emit isOpeningFolderChanged();
}

void SessionLibrary::writeOpenTask(std::shared_ptr<OpenTask> task) {
    const bool changed = openTask_ != task;
    openTask_ = std::move(task);
    if (changed) emit openTaskChanged();
}

void SessionLibrary::clearVisibleCache() {
    // The signal fires only when a computed list existed, so repeated clears before anyone reads
    // emit once.
    if (!visibleImagesCache_) return;
    visibleImagesCache_.reset();
    emit visibleImagesChanged();
}

void SessionLibrary::filterWritten(bool changed) {
    // The cache is dropped even when the flag did not change; the host hears of a change only
    // while isOpening_ is false.
    clearVisibleCache();
    if (!isOpening_ && changed) {
        if (auto host = liveHost()) host->sessionLibraryFilterDidChange();
    }
}

void SessionLibrary::setKeepersOnly(bool value) {
    const bool changed = keepersOnly_ != value;
    keepersOnly_ = value;
    if (changed) emit keepersOnlyChanged();
    filterWritten(changed);
}

void SessionLibrary::setHideRejects(bool value) {
    const bool changed = hideRejects_ != value;
    hideRejects_ = value;
    if (changed) emit hideRejectsChanged();
    filterWritten(changed);
}

void SessionLibrary::setMultiSelection(PathSet selection) {
    const bool changed = !samePathSets(multiSelection_, selection);
    multiSelection_ = std::move(selection);
    if (changed) emit multiSelectionChanged();
}

void SessionLibrary::setSelectionAnchor(std::optional<fs::path> anchor) {
    const bool changed = !sameOptionalPath(selectionAnchor_, anchor);
    selectionAnchor_ = std::move(anchor);
    if (changed) emit selectionAnchorChanged();
}

void SessionLibrary::setActiveIndex(std::int64_t index) {
    // Out-of-range indexes are ignored, leaving the selection as it was.
    if (index < 0 || index >= static_cast<std::int64_t>(images_.size())) return;
    writeSelectionIndex(index);
}

// --- derived ----------------------------------------------------------------------------

std::optional<fs::path> SessionLibrary::selectedURL() const {
    // images_ can shrink without the index being reset, so the index is range-checked on every
    // read.
    if (!selectionIndex_ || *selectionIndex_ < 0 || *selectionIndex_ >= static_cast<std::int64_t>(images_.size())) {
        return std::nullopt;
    }
    return images_[static_cast<std::size_t>(*selectionIndex_)];
}

bool SessionLibrary::isVisible(const fs::path& image) const {
    auto it = metadata_.find(image);
    const CullMetadata* m = it == metadata_.end() ? nullptr : &it->second;
    // A rating of -1 marks a reject. Keepers-only needs metadata with a rating of at least 1 or a
    // label, so it hides rejects and images without metadata even when hideRejects_ is off.
    if (hideRejects_ && m && m->rating == -1) return false;
    if (keepersOnly_) return m && m->rating != -1 && (m->rating >= 1 || m->label.has_value());
    return true;
}

const std::vector<fs::path>& SessionLibrary::visibleImages() const {
    // The list is filled lazily from a const method and kept until images, metadata or a filter is
    // written; visibleImagesRecomputeCount_ counts the fills.
    if (visibleImagesCache_) return *visibleImagesCache_;
    std::vector<fs::path> visible;
    visible.reserve(images_.size());
    for (const auto& url : images_) {
        if (isVisible(url)) visible.push_back(url);
    }
    visibleImagesCache_ = std::move(visible);
    ++visibleImagesRecomputeCount_;
    return *visibleImagesCache_;
}

// The multi-selection wins only when at least one of its paths is visible, and the result follows
// visible order; otherwise the selected image alone is returned, even when it is hidden.
std::vector<fs::path> SessionLibrary::effectiveSelection() const {
    const auto& visible = visibleImages();
    std::vector<fs::path> chosen;
    if (!multiSelection_.empty()) {
        for (const auto& url : visible) {
            if (multiSelection_.count(url)) chosen.push_back(url);
        }
    }
    if (!chosen.empty()) return chosen;
    if (auto selected = selectedURL()) return {*selected};
    return {};
}

std::string SessionLibrary::positionLabel() const {
    const auto selected = selectedURL();
    if (!selected) return {};
    const auto& visible = visibleImages();
    auto it = std::find_if(visible.begin(), visible.end(), [&](const fs::path& p) { return samePath(p, *selected); });
    if (it == visible.end()) return {};
    // A 1-based position among the visible images, e.g. "3 / 12"; empty when the selected image is
    // filtered out.
    return std::to_string(it - visible.begin() + 1) + " / " + std::to_string(visible.size());
}

CullMetadata SessionLibrary::metadataFor(const fs::path& image) const {
    auto it = metadata_.find(image);
    return it == metadata_.end() ? CullMetadata() : it->second;
}

// --- session ------------------------------------------------------------------------------

std::int64_t SessionLibrary::retireOpenWork() {
    // The field is cleared before the call, so no completion is ever called twice.
    HandoffAdoptionCompletion pending = std::exchange(handoffAdoptionCompletion_, {});
    // Bumping the generation makes any result still posted from an older open fail the check in
    // adoptScan or adoptFileList.
    ++openGeneration_;
    if (openTask_) {
        openTask_->cancel();
        writeOpenTask(nullptr);
    }
    // The retired completion is told superseded only after the task has been cancelled and
    // detached.
    if (pending) pending(HandoffAdoptionResult::superseded);
    return openGeneration_;
}

// Unlike an open, reset leaves the filter flags, the multi-selection and the anchor untouched.
void SessionLibrary::reset() {
    retireOpenWork();
    writeIsOpeningFolder(false);
    writeFolder(std::nullopt);
    writeImages({});
    writeSelectionIndex(std::nullopt);
    writeMetadata({});
}

// Installs one image as a whole session without a scan; it neither retires open work nor writes
// metadata.
void SessionLibrary::mountSyntheticForPerf(const fs::path& image) {
    writeFolder(parentFolder(image));
    writeImages({image});
    writeSelectionIndex(0);
}

void SessionLibrary::beginScan(const fs::path& folder) {
    const std::int64_t generation = retireOpenWork();
    // The fields are cleared while isOpening_ holds back the host notice of the filter reset; the
    // flag is lowered before the opening flag is raised.
    isOpening_ = true;
    writeFolder(folder);
    writeSelectionIndex(std::nullopt);
    writeImages({});
    writeMetadata({});
    setKeepersOnly(false); // the host is not told: isOpening_ is set
    isOpening_ = false;
    writeIsOpeningFolder(true);

    // The task is stored before the job is queued so that a retire or the destructor can cancel
    // it; the job holds its own reference and finishes the task on the main queue.
    auto task = std::make_shared<OpenTask>();
    writeOpenTask(task);
    QPointer<SessionLibrary> weak(this);
    MainQueue* queue = &mainQueue_;
    const std::stop_token stop = task->stopToken();
    const bool queued =
        background_.async([folder, weak, queue, generation, stop, task, reader = scanMetadataReader_]() mutable {
            std::optional<ScanOutcome> outcome;
            try {
                outcome = runScan(folder, stop, reader);
            } catch (...) {
                // A scan that throws (out of memory, say) fails like a folder that cannot be
                // listed: the open is adopted empty with the reason, and the queue lives on.
                outcome.emplace();
                outcome->failure = readableScanException(folder, std::current_exception());
            }
            try {
                // A nullopt outcome means the scan was cancelled: the task is still finished, but
                // nothing is adopted.
                if (!outcome) {
                    queue->post([task] { task->finish(); });
                    return;
                }
                queue->post([weak, generation, task, result = std::move(*outcome)]() mutable {
                    // Only a live library adopts the result, and adoptScan also checks the
                    // generation; the task is finished either way.
                    if (weak) weak->adoptScan(generation, std::move(result));
                    task->finish();
                });
            } catch (...) {
                // Not even the hand-back could be made; a later open retires this one.
            }
        });
    if (!queued) mainQueue_.post([task] { task->finish(); }); // the executor has shut down
}

void SessionLibrary::setScanMetadataReader(MetadataLoader reader) {
    // An empty reader restores the default XMP sidecar loader.
    scanMetadataReader_ = reader ? std::move(reader) : defaultMetadataLoader();
}

std::string SessionLibrary::readableScanException(const fs::path& folder, std::exception_ptr error) {
    // The default reason covers a non-standard exception and a std::exception with an empty
    // message.
    std::string reason = "listing failed";
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::bad_alloc&) { reason = "not enough memory"; } catch (const std::exception& e) {
        if (*e.what()) reason = e.what();
    } catch (...) {}
    return L10n::trf("“%@” could not be read (%@)", {lastComponent(folder), reason}, "Folder scan failure detail");
}

std::optional<SessionLibrary::ScanOutcome> SessionLibrary::runScan(const fs::path& folder, std::stop_token stop,
                                                                   const MetadataLoader& readMetadata) {
    // Stop is checked before listing, after it, before each file's metadata and at the end, so a
    // cancelled scan returns nullopt at the next check instead of a partial outcome.
    if (stop.stop_requested()) return std::nullopt;
    ScanOutcome outcome;
    auto listed = Scanner::rawFiles(folder, stop);
    if (!listed) {
        if (listed.error().kind == ScanError::Kind::cancelled) return std::nullopt;
        // A listing failure other than cancellation still yields an outcome, with no files and a
        // readable reason, which adoptScan installs as an empty folder.
        outcome.failure = readableScanFailure(listed.error());
    } else {
        outcome.files = std::move(*listed);
    }
    if (stop.stop_requested()) return std::nullopt;
    for (const auto& file : outcome.files) {
        if (stop.stop_requested()) return std::nullopt;
        // Files without metadata get no map entry.
        if (auto meta = readMetadata(file)) outcome.metadata.emplace(file, std::move(*meta));
    }
    if (stop.stop_requested()) return std::nullopt;
    return outcome;
}

void SessionLibrary::adoptScan(std::int64_t generation, ScanOutcome outcome) {
    if (generation != openGeneration_) return; // a newer open or a reset retired this one
    writeIsOpeningFolder(false);
    writeOpenTask(nullptr);
    // isOpening_ is raised around the writes and the host call, so filter changes the host makes
    // inside finishOpen are not reported back to it.
    isOpening_ = true;
    // Images are written before metadata so that writeMetadata counts keepers and rejects over the
    // new images.
    writeImages(std::move(outcome.files));
    writeMetadata(std::move(outcome.metadata));
    if (auto host = liveHost()) host->finishOpen(outcome.failure);
    isOpening_ = false;
}

void SessionLibrary::beginHandoffLoad(std::vector<fs::path> files, std::optional<fs::path> select,
                                      MetadataLoader metadataLoader, HandoffAdoptionCompletion adoptionCompletion) {
    const std::int64_t generation = retireOpenWork(); // answers a pending completion first
    // The new completion is stored only after retireOpenWork has answered the old one.
    handoffAdoptionCompletion_ = std::move(adoptionCompletion);
    isOpening_ = true;
    // The folder is the parent of the first file, or none for an empty list.
    writeFolder(files.empty() ? std::nullopt : std::optional<fs::path>(parentFolder(files.front())));
    writeSelectionIndex(std::nullopt);
    setKeepersOnly(false);
    writeImages({});
    writeMetadata({});
    isOpening_ = false;
    writeIsOpeningFolder(true);

    std::optional<fs::path> target;
    // The requested file becomes the target only when it is in the list; otherwise the first file
    // is the target, or none when the list is empty.
    if (select && std::any_of(files.begin(), files.end(), [&](const fs::path& f) { return samePath(f, *select); })) {
        target = select;
    } else if (!files.empty()) {
        target = files.front();
    }

    auto task = std::make_shared<OpenTask>();
    writeOpenTask(task);
    QPointer<SessionLibrary> weak(this);
    MainQueue* queue = &mainQueue_;
    const std::stop_token stop = task->stopToken();
    MetadataLoader loader = metadataLoader ? std::move(metadataLoader) : defaultMetadataLoader();
    // Cancellation is checked before each file's metadata and once after the loop; a cancelled job
    // only finishes the task.
    const bool queued = background_.async(
        [files = std::move(files), loader = std::move(loader), weak, queue, generation, target, stop, task]() mutable {
            CullMetadataMap map;
            for (const auto& file : files) {
                if (stop.stop_requested()) {
                    queue->post([task] { task->finish(); });
                    return;
                }
                // A loader that throws gives that file no metadata, like one that finds none.
                try {
                    // insert_or_assign lets a file listed twice keep the metadata read last.
                    if (auto meta = loader(file)) map.insert_or_assign(file, std::move(*meta));
                } catch (...) {}
            }
            if (stop.stop_requested()) {
                queue->post([task] { task->finish(); });
                return;
            }
            queue->post([weak, generation, task, files = std::move(files), target = std::move(target),
                         map = std::move(map)]() mutable {
                if (weak) weak->adoptFileList(generation, std::move(files), std::move(target), std::move(map));
                task->finish();
            });
        });
    if (!queued) mainQueue_.post([task] { task->finish(); });
}

void SessionLibrary::adoptFileList(std::int64_t generation, std::vector<fs::path> files, std::optional<fs::path> target,
                                   CullMetadataMap metadata) {
    // A retired open's completion was already answered `superseded` when it was retired.
    if (generation != openGeneration_) return;
    writeIsOpeningFolder(false);
    writeOpenTask(nullptr);
    isOpening_ = true;
    writeImages(std::move(files));
    writeMetadata(std::move(metadata));
    if (auto host = liveHost()) host->finishHandoffOpen(target);
    // The completion is taken out of the field before it is called and after the host's
    // finishHandoffOpen has run.
    HandoffAdoptionCompletion completion = std::exchange(handoffAdoptionCompletion_, {});
    if (completion) completion(HandoffAdoptionResult::adopted);
    isOpening_ = false;
}

MetadataLoader SessionLibrary::defaultMetadataLoader() {
    // Reads each file's XMP sidecar.
    return [](const fs::path& file) { return XmpSidecar::read(file); };
}

// Turns a scan error into a localised message that names the folder by its last component.
std::string SessionLibrary::readableScanFailure(const ScanError& error) {
    constexpr std::string_view comment = "Folder scan failure detail";
    const std::string name = lastComponent(error.folder);
    switch (error.kind) {
    case ScanError::Kind::notADirectory:
        return L10n::trf("“%@” does not exist or is not a folder", {name}, comment);
    case ScanError::Kind::unreadableDirectory: {
        // strerrordesc_np: the system's English reason, independent of the process locale.
        const char* reason = error.sysErrno ? ::strerrordesc_np(error.sysErrno) : nullptr;
        // A zero errno or a missing description falls back to "listing failed".
        return L10n::trf("“%@” could not be read (%@)", {name, std::string(reason ? reason : "listing failed")},
                         comment);
    }
    case ScanError::Kind::cancelled:
        // runScan never passes a cancelled error here, but one would fall through to the error's
        // own description.
        break;
    }
    return error.description();
}

} // namespace vesk
