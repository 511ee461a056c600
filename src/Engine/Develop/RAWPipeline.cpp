#include "Engine/Develop/RAWPipeline.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <new>
#include <utility>

#include <sys/stat.h>

#include <tbb/collaborative_call_once.h>
#include <tbb/task_arena.h>

#include "Engine/Library/SupportedExtensions.h"
#include "Platform/Foundation/FloatStorage.h"
#include "Platform/Image/NodeKey.h"
#include "Platform/Image/Orientation.h"
#include "Platform/Image/Passes.h"
#include "Platform/Image/Resample.h"
#include "Platform/ImageIO/ImageReader.h"
#include "Platform/ImageIO/JpegEncoder.h"
#include "Platform/ImageIO/Orientation.h"
#include "Platform/ImageIO/Thumbnail.h"
#include "Platform/Raw/DetailFilters.h"
#include "Platform/Raw/RawFilter.h"

namespace vesk::RAWPipeline {

using image::Image;

namespace {

std::string lowerExtension(const std::filesystem::path& url) {
    std::string ext = url.extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

Expected<Image, Error> accepted(Image image) {
    const auto& e = image.extent();
    if (!e.isFinite() || !(e.width > 0) || !(e.height > 0))
        return unexpected(makeError(ErrorCode::fileReadCorruptFile, "the decoded image is empty"));
    return image;
}

Error outOfMemory() { return makeError(ErrorCode::outOfMemory, "not enough memory to decode the image", ENOMEM); }

Image fromBuffer(image::PixelBuffer buffer) {
    return Image::fromBuffer(std::make_shared<const image::PixelBuffer>(std::move(buffer)));
}

// A decoded RAW picture made in bands of full rows as tiles ask for it. The tiles side
// by side across a strip share one decode of their band: a band is made once however
// many tiles wait for it (the waiting threads help), and kept until every one of its
// pixels has been handed out, or until it is the least recent of too many.
class RawRowsNode final : public image::Node {
public:
    static constexpr int kBandRows = 64;

    explicit RawRowsNode(std::shared_ptr<const raw::RawRows> rows)
        : Node("rawRows", image::NodeRole::General, {}, image::Rect(0, 0, rows->width(), rows->height()),
               // The decode it reads is its identity: one picture, one set of decode settings.
               image::nodeKey("rawRows", std::span<const image::NodePtr>(),
                              reinterpret_cast<std::uintptr_t>(rows.get()))),
          rows_(std::move(rows)),
          // A band for every strip a render has in flight, and a few.
          capacity_(std::size_t(std::max(4, tbb::this_task_arena::max_concurrency() + 3))),
          handedOut_(new std::atomic<std::int64_t>[std::size_t((rows_->height() + kBandRows - 1) / kBandRows)] {}) {}

    // Stages that read it run in strips of whole rows, which share the bands.
    image::Tiling preferredTiling() const override { return image::Tiling::rows; }

    // The bands a strip's tiles will read, made by the strip's own thread before they start.
    void makeAhead(const image::IRect& region) const override {
        const int height = rows_->height();
        const int top = std::max(0, height - region.y1), bottom = std::min(height, height - region.y0);
        for (int index = top / kBandRows; index * kBandRows < bottom; ++index) bandAt(index);
    }

    // A strip of whole rows, as many as a band at least (or the picture's last rows), is
    // made in the strip itself: as much work as its bands, without their memory and the
    // copy out of it.
    bool makeInto(const image::IRect& region, const image::TileSpan& out) const override {
        const int width = rows_->width(), height = rows_->height();
        const int top = height - region.y1, bottom = height - region.y0;
        if (region.x0 != 0 || region.x1 != width || top < 0 || bottom > height || top >= bottom ||
            (bottom - top < kBandRows && bottom != height))
            return false;
        // Buffer rows run top first, the plane's rows bottom up.
        rows_->rows(top, bottom, out.at(0, region.y1 - 1), -std::ptrdiff_t(out.stride));
        for (int index = top / kBandRows; index * kBandRows < bottom; ++index) {
            const int first = index * kBandRows;
            handOut(index, std::int64_t(width) * (std::min(bottom, first + kBandRows) - std::max(top, first)));
        }
        return true;
    }

    // Buffer rows run top first; plane rows bottom up.
    void render(const image::IRect& region, std::span<const image::TileView>,
                const image::TileSpan& out) const override {
        const int width = rows_->width(), height = rows_->height();
        const int top = height - region.y1, bottom = height - region.y0;
        for (int index = top / kBandRows; index * kBandRows < bottom; ++index) {
            std::shared_ptr<Band> band = bandAt(index);
            const int first = index * kBandRows, from = std::max(top, first), to = std::min(bottom, first + kBandRows);
            for (int y = from; y < to; ++y)
                std::memcpy(out.at(region.x0, height - 1 - y),
                            band->pixels.get() +
                                (std::size_t(y - first) * std::size_t(width) + std::size_t(region.x0)) * 4,
                            std::size_t(region.width()) * 4 * sizeof(float));
            // Let go before it is counted: the tile that hands out a band's last pixels
            // then finds it held by nobody else, and keeps its memory for the next band.
            band.reset();
            handOut(index, std::int64_t(region.width()) * (to - from));
        }
    }

private:
    using Pixels = memory::MappedFloats;
    struct Band {
        tbb::collaborative_once_flag made;
        Pixels pixels;
    };

    std::shared_ptr<Band> bandAt(int index) const {
        std::shared_ptr<Band> band;
        {
            std::lock_guard lock(mutex_);
            auto it = std::find_if(recent_.begin(), recent_.end(), [&](const auto& b) { return b.first == index; });
            if (it != recent_.end()) {
                recent_.splice(recent_.begin(), recent_, it);
            } else {
                recent_.emplace_front(index, std::make_shared<Band>());
                if (recent_.size() > capacity_) {
                    keepSpare(std::move(recent_.back().second));
                    recent_.pop_back();
                }
            }
            band = recent_.front().second;
        }
        tbb::collaborative_call_once(band->made, [&] {
            // The tiles waiting for this band take its rows.
            const image::SharedWaitScope shared;
            const std::size_t stride = std::size_t(rows_->width()) * 4;
            {
                std::lock_guard lock(mutex_);
                if (!spare_.empty()) {
                    band->pixels = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            // Every band but the last has the same size, which a spare is.
            if (!band->pixels) band->pixels = memory::mapFloats(stride * kBandRows);
            const int first = index * kBandRows;
            rows_->rows(first, std::min(rows_->height(), first + kBandRows), band->pixels.get(), std::ptrdiff_t(stride));
        });
        return band;
    }

    // Counted per band index, not per band made: a band let go while a tile still wanted
    // part of it and made again is retired all the same, and so is one whose rows were
    // made straight into the strips that read them.
    void handOut(int index, std::int64_t handed) const {
        const int first = index * kBandRows;
        const std::int64_t area = std::int64_t(rows_->width()) * (std::min(rows_->height(), first + kBandRows) - first);
        const std::int64_t before = handedOut_[std::size_t(index)].fetch_add(handed);
        if ((before + handed) / area > before / area) retire(index);
    }

    // A band whose pixels have all been handed out is let go (a render that reads
    // them again makes it anew).
    void retire(int index) const {
        std::lock_guard lock(mutex_);
        ++retired_;
        auto it = std::find_if(recent_.begin(), recent_.end(), [&](const auto& b) { return b.first == index; });
        if (it != recent_.end()) {
            std::shared_ptr<Band> band = std::move(it->second);
            recent_.erase(it);
            keepSpare(std::move(band));
        }
        if (recent_.empty() && retired_ % ((rows_->height() + kBandRows - 1) / kBandRows) == 0) {
            // Every band has been read whole once more and none is in use (a render that
            // computes the picture whole first, for one): the memory kept for the next
            // bands goes. Not before: a band between others would have to map it all
            // again, and so would every band of a later pass if a pass before had been
            // counted as this one's end.
            spare_.clear();
            rows_->releaseWorkingMemory();
        }
    }

    // The memory of a band nobody else reads serves the next one (called locked): mapping
    // it again for every band would cost its page faults each time. Every band's memory is
    // kept, up to as many as may be held at once: strips in flight let bands go in bursts,
    // and memory given back beyond a few spares was mapped again for the next bands. A new
    // band takes a spare before it maps any, so the spares and the bands held never exceed
    // the most bands held at once.
    void keepSpare(std::shared_ptr<Band> band) const {
        if (band.use_count() == 1 && band->pixels && spare_.size() < capacity_) spare_.push_back(std::move(band->pixels));
    }

    std::shared_ptr<const raw::RawRows> rows_;
    std::size_t capacity_;
    // Pixels handed out of each band, over every render.
    std::unique_ptr<std::atomic<std::int64_t>[]> handedOut_;
    mutable std::int64_t retired_ = 0; // times a band's every pixel has been handed out (locked)
    mutable std::mutex mutex_;
    mutable std::list<std::pair<int, std::shared_ptr<Band>>> recent_; // most recent first
    mutable std::vector<Pixels> spare_;
};

// A RAW picture decoded up to its sharpening, which the render graph then does: the
// picture, and what the rest of the decode takes to it.
struct UnsharpenedPicture {
    image::NodePtr picture;
    float cameraSharpness = 0; // the camera's default, which the recipe's amount raises
    float pixelScale = 1;
    int orientation = 1;

    // The decode the recipe's parameters ask for.
    Image finished(const RAWParams& params) const {
        const float amount = raw::raisedSharpness(cameraSharpness, params.sharpness);
        return imageio::orientedUpright(raw::sharpened(Image(picture), amount, pixelScale), orientation);
    }
};

// What a whole decode of a file depends on, but for the sharpness: the file (its path,
// and the device, inode, size and change times it has now), the recipe's other
// parameters and the size asked for.
struct UnsharpenedKey {
    std::string path;
    std::array<std::int64_t, 7> file{};
    RAWParams params;
    int maxEdge = 0;
    friend bool operator==(const UnsharpenedKey&, const UnsharpenedKey&) = default;
};

std::optional<UnsharpenedKey> unsharpenedKey(const std::filesystem::path& url, RAWParams params,
                                             const DecodeOptions& options) {
    struct stat st {};
    if (::stat(url.c_str(), &st) != 0) return std::nullopt;
    params.sharpness = 0;
    return UnsharpenedKey{url.string(),
                          {std::int64_t(st.st_dev), std::int64_t(st.st_ino), std::int64_t(st.st_size),
                           std::int64_t(st.st_mtim.tv_sec), std::int64_t(st.st_mtim.tv_nsec),
                           std::int64_t(st.st_ctim.tv_sec), std::int64_t(st.st_ctim.tv_nsec)},
                          params,
                          options.maxEdge};
}

// The unsharpened pictures some image still holds (the editor's preview, say), so that
// a decode that differs from one of them in its sharpness alone starts from it: only the
// sharpening is then done again. Holds no picture itself.
class UnsharpenedPictures {
public:
    static UnsharpenedPictures& shared() {
        static UnsharpenedPictures pictures;
        return pictures;
    }

    std::optional<UnsharpenedPicture> find(const UnsharpenedKey& key) {
        std::lock_guard lock(mutex_);
        forgetGone();
        for (const Entry& e : entries_)
            if (e.key == key)
                if (image::NodePtr picture = e.picture.lock())
                    return UnsharpenedPicture{std::move(picture), e.cameraSharpness, e.pixelScale, e.orientation};
        return std::nullopt;
    }

    void keep(UnsharpenedKey key, const UnsharpenedPicture& picture) {
        std::lock_guard lock(mutex_);
        forgetGone();
        std::erase_if(entries_, [&](const Entry& e) { return e.key == key; });
        entries_.push_back(
            {std::move(key), picture.picture, picture.cameraSharpness, picture.pixelScale, picture.orientation});
    }

private:
    struct Entry {
        UnsharpenedKey key;
        std::weak_ptr<const image::Node> picture;
        float cameraSharpness, pixelScale;
        int orientation;
    };
    void forgetGone() {
        std::erase_if(entries_, [](const Entry& e) { return e.picture.expired(); });
    }
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

Expected<Image, Error> decodeWithFilter(raw::RawFilter& filter, const RAWParams& params, const DecodeOptions& options,
                                        std::optional<UnsharpenedKey> key) {
    const float cameraSharpness = filter.sharpnessAmount();
    raw::configure(filter, decodeParams(params));
    if (options.maxEdge > 0) {
        const int longest = std::max(filter.metadata().width, filter.metadata().height);
        if (longest / 2 >= options.maxEdge) filter.setHalfSize(true);
    }
    if (options.rowsOnDemand && filter.canMakeRowsOnDemand()) {
        auto rows = filter.outputRows(options.stop);
        if (!rows) return unexpected(rows.error());
        if (*rows) return accepted(Image(std::make_shared<RawRowsNode>(std::move(*rows))));
    }
    auto decoded = filter.outputBeforeSharpening(options.stop);
    if (!decoded) return unexpected(decoded.error());
    const UnsharpenedPicture picture{fromBuffer(std::move(decoded->image)).node(), cameraSharpness, decoded->pixelScale,
                                     decoded->orientation};
    if (key) UnsharpenedPictures::shared().keep(std::move(*key), picture);
    return accepted(picture.finished(params));
}

// A RAW decode: from an unsharpened picture still held where there is one, else by
// `filter` (made on demand; its error when the RAW decoder does not take the file).
Expected<Image, Error> decodeRawFile(const std::filesystem::path& url, const RAWParams& params,
                                     const DecodeOptions& options,
                                     const std::function<Expected<raw::RawFilter, Error>()>& filter) {
    // A picture held whole already serves a render in strips too: nothing is decoded.
    std::optional<UnsharpenedKey> key = unsharpenedKey(url, params, options);
    if (key)
        if (auto kept = UnsharpenedPictures::shared().find(*key)) return accepted(kept->finished(params));
    auto made = filter();
    if (!made) return unexpected(made.error());
    return decodeWithFilter(*made, params, options, std::move(key));
}

Expected<Image, Error> decodeDisplayReferred(const std::filesystem::path& url, const DecodeOptions& options) {
    imageio::ReadOptions read;
    read.minLongEdge = std::max(options.maxEdge, 0);
    auto buffer = imageio::readImage(url, read);
    if (!buffer) return unexpected(buffer.error());
    Image picture = fromBuffer(std::move(*buffer));
    // Transparency renders as black.
    return accepted(picture.composited(Image::constant({0, 0, 0, 1}).cropped(picture.extent())));
}

// A file named as RAW that the RAW decoder refuses for its contents is damaged or cut
// short, and says so first: the decoder's reason alone ("not a readable RAW file
// (Unsupported file format …)") reads as if it were some other kind of file. The reason
// follows, without the path it already began with.
constexpr std::string_view kDamaged = ": the file is damaged or cut short — ";

Error damagedRawFile(const std::filesystem::path& url, Error error) {
    if (error.code != ErrorCode::fileReadCorruptFile) return error;
    const std::string where = escapedText(url.string());
    std::string reason = std::move(error.message);
    if (reason.starts_with(where + ": ")) reason.erase(0, where.size() + 2);
    error.message = where + std::string(kDamaged) + reason;
    return error;
}

} // namespace

std::string decoderReason(const Error& error) {
    if (error.code != ErrorCode::fileReadCorruptFile) return error.message;
    // The last one: the path before it is the user's text, the decoder's reason after it
    // is not.
    const auto at = error.message.rfind(kDamaged);
    return at == std::string::npos ? error.message : error.message.substr(at + kDamaged.size());
}

namespace {

Expected<Image, Error> decodeAny(const std::filesystem::path& url, const RAWParams& params,
                                 const DecodeOptions& options) {
    switch (sourceKind(url)) {
    case SourceKind::raw: {
        auto decoded = decodeRawFile(url, params, options, [&] { return raw::RawFilter::create(url); });
        if (!decoded) return unexpected(damagedRawFile(url, std::move(decoded.error())));
        return decoded;
    }
    case SourceKind::displayReferred:
        return decodeDisplayReferred(url, options);
    case SourceKind::other: {
        // The file is opened only after the held pictures were looked up by its identity:
        // opened first, a file replaced in between would be decoded and kept under the
        // new file's identity.
        bool notRaw = false;
        auto decoded = decodeRawFile(url, params, options, [&] {
            auto filter = raw::RawFilter::create(url);
            notRaw = !filter;
            return filter;
        });
        if (notRaw) return decodeDisplayReferred(url, options);
        return decoded;
    }
    }
    return unexpected(makeError(ErrorCode::fileReadCorruptFile, "not an image"));
}

// Allocation failure is the caller's absent result, never an exception.
template <typename F> auto orNothing(const F& body) -> decltype(body()) {
    try {
        return body();
    } catch (const std::bad_alloc&) { return std::nullopt; }
}

} // namespace

SourceKind sourceKind(const std::filesystem::path& url) {
    const std::string ext = lowerExtension(url);
    if (std::ranges::find(extensions::kRawOrdered, ext) != extensions::kRawOrdered.end()) return SourceKind::raw;
    if (std::ranges::find(extensions::kNonRawOrdered, ext) != extensions::kNonRawOrdered.end())
        return SourceKind::displayReferred;
    return SourceKind::other;
}

raw::RawDecodeParams decodeParams(const RAWParams& p) {
    return {p.exposureEV,  p.boost,   p.neutralTemperature, p.neutralTint,
            p.luminanceNR, p.colorNR, p.sharpness,          p.lensCorrectionAuto};
}

Expected<Image, Error> decode(const std::filesystem::path& url, const RAWParams& params, const DecodeOptions& options) {
    try {
        return decodeAny(url, params, options);
    } catch (const std::bad_alloc&) { return unexpected(outOfMemory()); }
}

std::optional<image::Rgba8Bitmap> thumbnail(const std::filesystem::path& url, int maxPixel) {
    if (maxPixel < 1) return std::nullopt;
    return orNothing([&]() -> std::optional<image::Rgba8Bitmap> {
        if (auto small = imageio::thumbnail(url, maxPixel)) {
            if (auto bitmap = renderBitmap(fromBuffer(std::move(*small)))) return bitmap;
        }
        auto decoded = decode(url, RAWParams(), DecodeOptions{maxPixel});
        if (!decoded) return std::nullopt;
        const auto& e = decoded->extent();
        const double s = std::min(double(maxPixel) / std::max(std::max(e.width, e.height), 1.0), 1.0);
        return renderBitmap(s < 1 ? image::lanczosScale(*decoded, s) : *decoded);
    });
}

Image downscale(const Image& image, double maxEdge) {
    const auto& e = image.extent();
    if (!e.isFinite() || !(maxEdge > 0) || !std::isfinite(maxEdge)) return image;
    const double s = maxEdge / std::max(e.width, e.height);
    return s < 1 ? image::lanczosScale(image, s) : image;
}

std::optional<RAWLensInfo> lensInfo(const std::filesystem::path& url) {
    return orNothing([&]() -> std::optional<RAWLensInfo> {
        auto filter = raw::RawFilter::create(url);
        if (!filter) return std::nullopt;
        RAWLensInfo info;
        info.lensModel = trimmedLensModel(filter->metadata().lensModel);
        info.correctionSupported = filter->isLensCorrectionSupported();
        return info;
    });
}

std::optional<std::string> trimmedLensModel(std::string name) {
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!name.empty() && space(static_cast<unsigned char>(name.back()))) name.pop_back();
    name.erase(name.begin(), std::find_if_not(name.begin(), name.end(), space));
    if (name.empty()) return std::nullopt;
    return name;
}

std::optional<std::string> jpegData(const Image& image, double quality) {
    const auto region = image::RenderContext::wholeRegion(image);
    if (region.isEmpty()) return std::nullopt;
    return orNothing([&]() -> std::optional<std::string> {
        // Strips go to the encoder as they finish: the full-size float picture is never
        // held whole, and encoding overlaps rendering.
        constexpr int kStripRows = 64;
        imageio::JpegStreamEncoder encoder(region.width(), region.height(), quality);
        auto rendered = context().renderStrips(image, region, kStripRows, [&](int, const image::PixelBuffer& strip) {
            return bool(encoder.addRows(strip));
        });
        if (!rendered) return std::nullopt;
        auto bytes = encoder.finish();
        if (!bytes) return std::nullopt;
        return std::move(*bytes);
    });
}

std::optional<image::Rgba8Bitmap> renderBitmap(const Image& image) {
    const auto region = image::RenderContext::wholeRegion(image);
    if (region.isEmpty()) return std::nullopt;
    auto bitmap = context().renderRgba8(image, region);
    if (!bitmap) return std::nullopt;
    return std::move(*bitmap);
}

image::RenderContext& context() { return image::RenderContext::shared(); }

} // namespace vesk::RAWPipeline
