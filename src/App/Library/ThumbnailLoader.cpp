/*
 * Runs each thumbnail request as a task on the serial queue and posts its result back through the
 * main queue, where store puts it into a least-recently-used cache. Wanted photos, display size
 * and decode count sit in a mutex-guarded Shared block that both sides read. The cache, pending,
 * failed and generation fields are touched only by code run on the main queue. Tasks hold a weak
 * pointer to a cell that points at the loader and is nulled in the destructor, and a generation
 * number lets clear drop results for a folder that was left.
 */
#include "App/Library/ThumbnailLoader.h"

#include "Engine/Develop/RAWPipeline.h"

namespace vesk {

ThumbnailLoader::Decode ThumbnailLoader::engineDecode() {
    return [](const std::filesystem::path& url) -> QImage {
        auto bitmap = RAWPipeline::thumbnail(url, maxPixel);
        // A missing bitmap, or one with no area, counts as a failure: the null image makes store
        // mark the photo failed.
        if (!bitmap || bitmap->width <= 0 || bitmap->height <= 0) return {};
        // The wrapper borrows the bitmap's RGBA bytes, four per pixel, so copy() makes an image
        // that owns its pixels before the bitmap goes out of scope.
        QImage wrapped(bitmap->pixels.data(), bitmap->width, bitmap->height, bitmap->width * 4,
                       QImage::Format_RGBA8888);
        return wrapped.copy();
    };
}

ThumbnailLoader::ThumbnailLoader(MainQueue& mainQueue, std::shared_ptr<SerialExecutor> queue, Decode decode,
                                 std::size_t capacity, QObject* parent)
    : QObject(parent), mainQueue_(mainQueue), queue_(std::move(queue)), decode_(std::move(decode)),
      capacity_(std::max<std::size_t>(capacity, 1)), self_(std::make_shared<ThumbnailLoader*>(this)) {}

ThumbnailLoader::~ThumbnailLoader() { *self_ = nullptr; }

ThumbnailLoader::State ThumbnailLoader::state(const std::filesystem::path& url) const {
    if (images_.contains(url.string())) return State::loaded;
    if (failed_.contains(url)) return State::failed;
    // A photo never requested also reads as loading.
    return State::loading;
}

QImage ThumbnailLoader::image(const std::filesystem::path& url) {
    auto it = images_.find(url.string());
    if (it == images_.end()) return {};
    touch(url);
    return it->second.image;
}

void ThumbnailLoader::touch(const std::filesystem::path& url) {
    auto& entry = images_.at(url.string());
    // Moving the entry's list node to the back marks it most recently used without invalidating
    // the iterator stored in the entry.
    order_.splice(order_.end(), order_, entry.position);
}

void ThumbnailLoader::request(const std::filesystem::path& url) {
    if (images_.contains(url.string()) || failed_.contains(url) || pending_.contains(url)) return;
    pending_.insert(url);
    auto shared = shared_;
    auto self = std::weak_ptr<ThumbnailLoader*>(self_);
    // Taken now and compared on the main thread, so a clear between request and result discards
    // the result.
    const auto generation = generation_;
    queue_->async([shared, self, url, generation, decode = decode_, &main = mainQueue_] {
        QSize display;
        {
            std::lock_guard lock(shared->mutex);
            display = shared->displaySize;
            if (!shared->wanted.contains(url)) {
                // Scrolled away before its turn: asked for again when it comes back.
                main.post([self, url, generation] {
                    auto alive = self.lock();
                    if (!alive || !*alive || (*alive)->generation_ != generation) return;
                    (*alive)->pending_.erase(url);
                    // The strip asks again if the photo is back in view.
                    emit(*alive)->thumbnailReady(QString::fromStdString(url.string()));
                });
                return;
            }
            // Counted only for photos still wanted when their turn comes, so skipped requests add
            // nothing.
            ++shared->decodes;
        }
        QImage image = decode(url);
        // Shrinking keeps the aspect ratio, so a 220×110 picture in a 110×110 box becomes 110×55.
        // Pictures already inside the box are kept as decoded.
        if (!image.isNull() && display.isValid() &&
            (image.width() > display.width() || image.height() > display.height()))
            image = image.scaled(display, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        main.post([self, url, generation, image = std::move(image)]() mutable {
            auto alive = self.lock();
            if (alive && *alive) (*alive)->store(url, std::move(image), generation);
        });
    });
}

void ThumbnailLoader::store(const std::filesystem::path& url, QImage image, std::uint64_t generation) {
    if (generation != generation_) return; // made for a folder that was left
    pending_.erase(url);
    if (image.isNull()) {
        failed_.insert(url);
    } else {
        order_.push_back(url);
        images_[url.string()] = CacheEntry{std::move(image), std::prev(order_.end())};
        // Evicts from the front of order_. With capacity 2, A and B cached and A not read since B
        // was stored, storing C removes A.
        while (images_.size() > capacity_) {
            images_.erase(order_.front().string());
            order_.pop_front();
        }
    }
    emit thumbnailReady(QString::fromStdString(url.string()));
}

void ThumbnailLoader::setWanted(std::set<std::filesystem::path> wanted) {
    std::lock_guard lock(shared_->mutex);
    shared_->wanted = std::move(wanted);
}

void ThumbnailLoader::clear() {
    // Bumping the generation makes the later posts of queued tasks return early in store. Emptying
    // pending_ lets the same photos be requested again.
    ++generation_;
    images_.clear();
    order_.clear();
    pending_.clear();
    failed_.clear();
}

void ThumbnailLoader::setDisplaySize(QSize size) {
    std::lock_guard lock(shared_->mutex);
    shared_->displaySize = size;
}

int ThumbnailLoader::decodesStarted() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->decodes;
}

} // namespace vesk
