#pragma once
// Filmstrip thumbnails: decoded on a background queue at low priority (embedded
// previews first, through the develop engine's thumbnail function), kept in a cache of
// bounded size, and announced on the main thread.
//
// Only photos the strip still wants are decoded: the strip names the rows it shows
// (`setWanted`) and a queued request whose photo has scrolled away is skipped when its
// turn comes, so scrolling through thousands of photos never builds a backlog. A result
// is stored under the photo it was made for; results that arrive after the loader is
// gone do nothing.

#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

#include <QImage>
#include <QObject>

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/SerialQueue.h"

namespace vesk {

class ThumbnailLoader : public QObject {
    Q_OBJECT
public:
    // Decodes one photo (on the queue); a null image when it cannot be made.
    using Decode = std::function<QImage(const std::filesystem::path&)>;

    static constexpr int maxPixel = 220;
    static constexpr std::size_t defaultCapacity = 400;

    // The develop engine's thumbnail at 220 pixels.
    static Decode engineDecode();

    ThumbnailLoader(MainQueue& mainQueue, std::shared_ptr<SerialExecutor> queue, Decode decode = engineDecode(),
                    std::size_t capacity = defaultCapacity, QObject* parent = nullptr);
    ~ThumbnailLoader() override;

    enum class State { loading, loaded, failed };
    State state(const std::filesystem::path& url) const;
    // The cached picture; null when none.
    QImage image(const std::filesystem::path& url);
    // Asks for a picture unless it is cached, failed or already asked for.
    void request(const std::filesystem::path& url);
    // The photos the strip shows now; queued requests for others are skipped.
    void setWanted(std::set<std::filesystem::path> wanted);
    // The box pictures are shown in (device pixels): decoded pictures are shrunk to fit
    // it off the main thread, so painting a row only copies pixels.
    void setDisplaySize(QSize size);
    // Forgets every picture (another folder).
    void clear();

    std::size_t cachedCount() const { return images_.size(); }
    std::size_t capacity() const { return capacity_; }
    int decodesStarted() const;

signals:
    void thumbnailReady(const QString& path);

private:
    struct Shared {
        std::mutex mutex;
        std::set<std::filesystem::path> wanted;
        int decodes = 0;
        QSize displaySize;
    };
    void store(const std::filesystem::path& url, QImage image, std::uint64_t generation);
    void touch(const std::filesystem::path& url);

    MainQueue& mainQueue_;
    std::shared_ptr<SerialExecutor> queue_;
    Decode decode_;
    std::size_t capacity_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::shared_ptr<ThumbnailLoader*> self_;
    std::uint64_t generation_ = 0;
    // Least recently used first.
    std::list<std::filesystem::path> order_;
    struct CacheEntry {
        QImage image;
        std::list<std::filesystem::path>::iterator position;
    };
    std::unordered_map<std::string, CacheEntry> images_;
    std::set<std::filesystem::path> pending_;
    std::set<std::filesystem::path> failed_;
};

} // namespace vesk
