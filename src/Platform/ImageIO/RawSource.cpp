#include "Platform/ImageIO/RawSource.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <libraw/libraw.h>

#include "Platform/Foundation/FloatStorage.h"
#include "Platform/ImageIO/ImageFile.h"
#include "Platform/ImageIO/ImageLimits.h"
#include "Platform/ImageIO/JpegDecoder.h"
#include "Platform/ImageIO/Orientation.h"
#include "Platform/ImageIO/TransferFunctions.h"

namespace vesk::imageio {

// LibRaw's input, read from our descriptor through a small window buffer. Behaves
// like LibRaw's own buffer stream (clamped seeks, short reads at the end), but never
// reads outside the file.
class LibRawFileStream final : public LibRaw_abstract_datastream {
public:
    explicit LibRawFileStream(const ImageFile& file) : file_(file), size_(std::int64_t(file.size())) {}

    int valid() override { return 1; }

    int read(void* ptr, size_t size, size_t nmemb) override {
        if (size == 0 || nmemb == 0) return 0;
        if (nmemb > SIZE_MAX / size) return 0;
        std::size_t want = std::min<std::uint64_t>(size * nmemb, std::uint64_t(size_ - position_));
        auto* out = static_cast<char*>(ptr);
        std::size_t done = 0;
        // Serve from the window, then read large requests straight from the file.
        while (done < want) {
            if (inWindow(position_)) {
                std::size_t n =
                    std::min<std::size_t>(want - done, std::size_t(windowStart_ + windowLength_ - position_));
                std::memcpy(out + done, window_.data() + (position_ - windowStart_), n);
                done += n;
                position_ += std::int64_t(n);
            } else if (want - done >= kWindow) {
                auto n = file_.readAt(std::uint64_t(position_), out + done, want - done);
                if (!n) noteFailure(n.error());
                if (!n || *n == 0) break;
                done += *n;
                position_ += std::int64_t(*n);
            } else if (!fill()) {
                break;
            }
        }
        return int((done + size - 1) / size);
    }

    int seek(INT64 o, int whence) override {
        std::int64_t base = whence == SEEK_CUR ? position_ : whence == SEEK_END ? size_ : 0;
        std::int64_t target = (o > 0 && base > INT64_MAX - o) ? size_ : base + o;
        position_ = std::clamp<std::int64_t>(target, 0, size_);
        return 0;
    }

    INT64 tell() override { return position_; }
    INT64 size() override { return size_; }

    int get_char() override {
        if (position_ >= size_) return -1;
        if (!inWindow(position_) && !fill()) return -1;
        return static_cast<unsigned char>(window_[std::size_t(position_++ - windowStart_)]);
    }

    char* gets(char* s, int sz) override {
        if (sz < 1 || position_ >= size_) return nullptr;
        int n = 0;
        while (n < sz - 1) {
            int c = get_char();
            if (c < 0) break;
            s[n++] = char(c);
            if (c == '\n') break;
        }
        s[n] = '\0';
        return s;
    }

    int scanf_one(const char* fmt, void* val) override {
        // Copy a short, terminated piece so sscanf cannot run past the data.
        char text[64];
        std::int64_t start = position_;
        int n = 0;
        while (n < int(sizeof text) - 1 && position_ < size_) {
            int c = get_char();
            if (c < 0) break;
            text[n++] = char(c);
        }
        text[n] = '\0';
        position_ = start;
        int result = std::sscanf(text, fmt, val);
        if (result > 0) {
            // Skip the token read, as LibRaw's own streams do.
            int skipped = 0;
            while (position_ < size_ - 1) {
                ++position_;
                ++skipped;
                int c = peek();
                if (c == 0 || c == ' ' || c == '\t' || c == '\n' || skipped > 24) break;
            }
        }
        return result;
    }

    int eof() override { return position_ >= size_; }
    void* make_jas_stream() override { return nullptr; }

    // The first read the system failed (as opposed to reads past the end of the file,
    // which LibRaw reports with the same code).
    const std::optional<Error>& readFailure() const { return failure_; }

private:
    static constexpr std::size_t kWindow = 64 * 1024;

    bool inWindow(std::int64_t at) const { return at >= windowStart_ && at < windowStart_ + windowLength_; }

    bool fill() {
        window_.resize(kWindow);
        auto n = file_.readAt(std::uint64_t(position_), window_.data(), kWindow);
        if (!n) noteFailure(n.error());
        if (!n || *n == 0) {
            windowLength_ = 0;
            return false;
        }
        windowStart_ = position_;
        windowLength_ = std::int64_t(*n);
        return true;
    }

    int peek() {
        if (position_ >= size_) return -1;
        if (!inWindow(position_) && !fill()) return -1;
        return static_cast<unsigned char>(window_[std::size_t(position_ - windowStart_)]);
    }

    void noteFailure(const Error& e) {
        if (!failure_) failure_ = e;
    }

    const ImageFile& file_;
    std::optional<Error> failure_;
    std::int64_t size_;
    std::int64_t position_ = 0;
    std::vector<char> window_;
    std::int64_t windowStart_ = 0;
    std::int64_t windowLength_ = 0;
};

std::string librawErrorText(int code) { return libraw_strerror(code); }

namespace {

// A LibRaw object is about 750 KB of tables that its constructor and identification
// clear: in ordinary fresh memory that is a page fault per 4 KiB, nearly 200 of them
// on the thread that opens the file, before anything else can start. In one huge page
// (a hint; ordinary pages when refused) it is one.
LibRaw* makeLibRaw(unsigned options) {
    void* memory = memory::mapHugePages(sizeof(LibRaw));
    try {
        return ::new (memory) LibRaw(options);
    } catch (...) {
        memory::unmapHugePages(memory, sizeof(LibRaw));
        throw;
    }
}

} // namespace

void RawSource::DestroyLibRaw::operator()(LibRaw* raw) const noexcept {
    if (!raw) return;
    raw->~LibRaw();
    memory::unmapHugePages(raw, sizeof(LibRaw));
}

RawSource::RawSource() = default;
RawSource::RawSource(RawSource&&) noexcept = default;
RawSource& RawSource::operator=(RawSource&&) noexcept = default;
RawSource::~RawSource() {
    // LibRaw reads through the stream and the stream through the file: close in that order.
    raw_.reset();
    stream_.reset();
}

const std::filesystem::path& RawSource::path() const { return file_->path(); }

Expected<RawSource, Error> RawSource::open(const std::filesystem::path& path) {
    auto file = ImageFile::open(path);
    if (!file) return unexpected(file.error());
    return open(std::make_shared<const ImageFile>(std::move(*file)));
}

Expected<RawSource, Error> RawSource::open(std::shared_ptr<const ImageFile> file) {
    const std::filesystem::path& path = file->path();
    RawSource source;
    source.file_ = std::move(file);
    source.stream_ = std::make_unique<LibRawFileStream>(*source.file_);
    // The data-error and memory-error callbacks only print to stderr; errors come back
    // as return codes.
    source.raw_.reset(makeLibRaw(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK));
    source.raw_->imgdata.params.max_raw_memory_mb = unsigned(kMaxDecoderAllocationBytes >> 20);
    int rc = source.raw_->open_datastream(source.stream_.get());
    if (rc != LIBRAW_SUCCESS) {
        // As in unpack: a read past the end is a file cut short, not a fault of the disk.
        if (const auto& failed = source.stream_->readFailure())
            return unexpected(makeError(ErrorCode::fileReadFailed, escapedText(path.string()) + ": " + failed->message,
                                        failed->sysErrno));
        if (rc == LIBRAW_IO_ERROR)
            return unexpected(makeError(ErrorCode::fileReadCorruptFile,
                                        escapedText(path.string()) + ": not a readable RAW file (it ends early)"));
        return unexpected(
            makeError(ErrorCode::fileReadCorruptFile, fmt::format("{}: not a readable RAW file ({})",
                                                                  escapedText(path.string()), librawErrorText(rc))));
    }
    const auto& s = source.raw_->imgdata.sizes;
    if (auto ok = checkPixelCount(s.raw_width, s.raw_height, escapedText(path.string())); !ok)
        return unexpected(ok.error());
    if (auto ok = checkPixelCount(s.width, s.height, escapedText(path.string())); !ok) return unexpected(ok.error());
    return source;
}

Expected<void, Error> RawSource::unpack() {
    if (unpacked_) return {};
    const std::string where = escapedText(path().string());
    if (auto ok = checkRawDataSize(); !ok)
        return unexpected(makeError(ok.error().code, where + ": " + ok.error().message));
    if (auto ok = checkLossyTiles(); !ok)
        return unexpected(makeError(ok.error().code, where + ": " + ok.error().message));
    int rc = raw_->unpack();
    if (rc != LIBRAW_SUCCESS) {
        // What LibRaw allocated for the failed unpack goes now, not with the object.
        // (Its lossy-DNG loader can still lose the JPEG decoder it made when a tile
        // fails where checkLossyTiles could not see it: that memory is not LibRaw's to
        // track.)
        raw_->recycle();
        // LibRaw reports a read past the end of the file as an I/O error: that is a
        // truncated file unless the system really failed a read.
        if (const auto& failed = stream_->readFailure())
            return unexpected(makeError(ErrorCode::fileReadFailed, where + ": " + failed->message, failed->sysErrno));
        if (rc == LIBRAW_IO_ERROR)
            return unexpected(makeError(ErrorCode::fileReadCorruptFile,
                                        where + ": the raw data ends early (the file is truncated or damaged)"));
        return unexpected(makeError(ErrorCode::fileReadCorruptFile,
                                    fmt::format("{}: the raw data cannot be read ({})", where, librawErrorText(rc))));
    }
    unpacked_ = true;
    return {};
}

// LibRaw's lossy-DNG loader lets libjpeg's error exit throw out of reading a tile's
// header or starting its decompression without destroying the decompressor, which loses
// its memory (about 18 KB) for every broken file. Each tile's start is tried here first
// with our own reader on the same bytes, and a file whose tile would fail there is
// refused before LibRaw reads it. Failures later in a tile LibRaw cleans up itself.
Expected<void, Error> RawSource::checkLossyTiles() const {
    const char* name = raw_->unpack_function_name();
    std::string_view loader = name ? name : "";
    if (loader.ends_with("()")) loader.remove_suffix(2);
    if (loader != "lossy_dng_load_raw") return {};
    const auto& s = raw_->imgdata.sizes;
    const auto& u = raw_->get_internal_data_pointer()->unpacker_data;
    const std::uint64_t size = file_->size();
    auto corrupt = [](std::string why) {
        return unexpected(makeError(ErrorCode::fileReadCorruptFile, std::move(why)));
    };
    if (u.data_offset < 0 || std::uint64_t(u.data_offset) >= size)
        return corrupt("the lossy tiles lie outside the file");
    const std::uint64_t dataOffset = std::uint64_t(u.data_offset);
    // As the loader walks them: one image at the data offset when the file gave a single
    // tile (its size then reads as "unbounded"), else a table of 32-bit offsets there.
    std::vector<std::uint64_t> tiles;
    if (u.tile_length >= unsigned(INT_MAX) || u.tile_width == 0 || u.tile_length == 0) {
        tiles.push_back(dataOffset);
    } else {
        const std::uint64_t across = (std::uint64_t(s.raw_width) + u.tile_width - 1) / u.tile_width;
        const std::uint64_t down = (std::uint64_t(s.raw_height) + u.tile_length - 1) / u.tile_length;
        const std::uint64_t count = across * down;
        if (count == 0 || count * 4 > size - dataOffset) return corrupt("the lossy tile offsets lie outside the file");
        std::vector<std::uint8_t> table(std::size_t(count) * 4);
        auto n = file_->readAt(dataOffset, table.data(), table.size());
        if (!n) return unexpected(n.error());
        if (*n != table.size()) return corrupt("the lossy tile offsets lie outside the file");
        const bool bigEndian = u.order == 0x4d4d;
        for (std::size_t i = 0; i < std::size_t(count); ++i) {
            const std::uint8_t* b = table.data() + 4 * i;
            tiles.push_back(bigEndian ? std::uint64_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]
                                      : std::uint64_t(b[3]) << 24 | b[2] << 16 | b[1] << 8 | b[0]);
        }
    }
    // A tile's header and tables come first and are small; its start is judged on them.
    constexpr std::size_t kTileHead = 256 * 1024;
    std::string head;
    for (const std::uint64_t offset : tiles) {
        if (offset >= size) return corrupt("a lossy tile lies outside the file");
        head.resize(std::size_t(std::min<std::uint64_t>(kTileHead, size - offset)));
        auto n = file_->readAt(offset, head.data(), head.size());
        if (!n) return unexpected(n.error());
        head.resize(*n);
        if (auto ok = checkJpegStart(head); !ok) return corrupt("a lossy tile cannot be read: " + ok.error().message);
    }
    return {};
}

// Uncompressed sensor data takes a known number of bytes: a file too short to hold them
// is refused before LibRaw allocates the raw buffer and reads (or invents) them.
Expected<void, Error> RawSource::checkRawDataSize() const {
    const auto& s = raw_->imgdata.sizes;
    const auto& u = raw_->get_internal_data_pointer()->unpacker_data;
    const char* name = raw_->unpack_function_name();
    std::string_view loader = name ? name : "";
    if (loader.ends_with("()")) loader.remove_suffix(2); // LibRaw names them as calls
    std::uint64_t bitsPerPixel = 0;
    if (loader == "packed_dng_load_raw" && u.tiff_compress == 1)
        bitsPerPixel = std::uint64_t(u.tiff_bps) * std::max(1u, u.tiff_samples);
    else if (loader == "unpacked_load_raw")
        bitsPerPixel = 16;
    else if (loader == "eight_bit_load_raw")
        bitsPerPixel = 8;
    if (bitsPerPixel == 0) return {};
    const std::uint64_t needed = std::uint64_t(s.raw_width) * s.raw_height * bitsPerPixel / 8;
    if (needed <= file_->size()) return {};
    return unexpected(makeError(ErrorCode::fileReadCorruptFile,
                                fmt::format("the raw data ends early: {} × {} pixels need {} bytes, the file has {}",
                                            s.raw_width, s.raw_height, needed, file_->size())));
}

int RawSource::orientation() const { return exifOrientationFromLibRawFlip(raw_->imgdata.sizes.flip); }

Expected<RawSource::Preview, Error> RawSource::preview() {
    const auto& t = raw_->imgdata.thumbnail;
    auto none = [&](const char* why) {
        return unexpected(
            makeError(ErrorCode::fileReadCorruptFile, fmt::format("{}: {}", escapedText(path().string()), why)));
    };
    if (t.tlength == 0 || t.tlength > file_->size() || t.tlength > kMaxImageFileBytes)
        return none("no embedded preview");
    if (t.tformat != LIBRAW_THUMBNAIL_JPEG && t.twidth > 0 && t.theight > 0) {
        if (auto ok = checkPixelCount(t.twidth, t.theight, escapedText(path().string())); !ok)
            return unexpected(ok.error());
    }
    int rc = raw_->unpack_thumb();
    if (rc != LIBRAW_SUCCESS) return none("the embedded preview cannot be read");
    int err = 0;
    libraw_processed_image_t* mem = raw_->dcraw_make_mem_thumb(&err);
    if (!mem) return none("the embedded preview cannot be read");
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> image(mem, LibRaw::dcraw_clear_mem);
    Preview p;
    p.width = t.twidth;
    p.height = t.theight;
    if (image->type == LIBRAW_IMAGE_JPEG) {
        p.jpeg.assign(reinterpret_cast<const char*>(image->data), image->data_size);
        return p;
    }
    if (image->type == LIBRAW_IMAGE_BITMAP && image->width > 0 && image->height > 0 &&
        (image->colors == 3 || image->colors == 1) && (image->bits == 8 || image->bits == 16)) {
        const int bytesPerSample = image->bits / 8;
        const std::size_t needed = std::size_t(image->width) * image->height * image->colors * bytesPerSample;
        if (image->data_size < needed) return none("the embedded preview is damaged");
        p.bitmap = image::PixelBuffer(image->width, image->height);
        for (int y = 0; y < image->height; ++y) {
            for (int x = 0; x < image->width; ++x) {
                float* o = p.bitmap.at(x, y);
                for (int c = 0; c < 3; ++c) {
                    std::size_t i = (std::size_t(y) * image->width + x) * image->colors + (image->colors == 3 ? c : 0);
                    float v = bytesPerSample == 1 ? image->data[i] / 255.0f
                                                  : (image->data[2 * i] | image->data[2 * i + 1] << 8) / 65535.0f;
                    o[c] = srgbToLinear(v);
                }
                o[3] = 1.0f;
            }
        }
        p.width = image->width;
        p.height = image->height;
        return p;
    }
    return none("the embedded preview has an unsupported format");
}

} // namespace vesk::imageio
