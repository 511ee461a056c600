#include "Platform/ImageIO/JpegEncoder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>
#include <tbb/task_arena.h>

#include "Platform/Foundation/FloatStorage.h"
#include "Platform/Image/FreshMemory.h"
#include "Platform/Image/Passes.h"
#include "Platform/ImageIO/ImageLimits.h"
#include "Platform/ImageIO/SrgbEncoding.h"

namespace vesk::imageio {

namespace {

struct ErrorManager {
    jpeg_error_mgr pub{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void errorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

int qualityPercent(double quality) {
    return std::clamp(int(std::lround((std::isfinite(quality) ? std::clamp(quality, 0.0, 1.0) : 0.9) * 100.0)), 1, 100);
}

// The file libjpeg writes, in memory that grows as it fills and stays this object's
// until handed on. (libjpeg's own memory destination swaps a larger buffer in without
// telling its caller until the end: memory running out after it grew once would leave
// the caller freeing a buffer already freed.)
struct GrowingDestination {
    jpeg_destination_mgr pub{}; // first, so libjpeg's pointer to it is one to this
    unsigned char* buffer = nullptr;
    std::size_t capacity = 0;
    std::size_t size = 0; // bytes written, once finished
};

GrowingDestination& destinationOf(j_compress_ptr cinfo) { return *reinterpret_cast<GrowingDestination*>(cinfo->dest); }

// Room for `capacity` bytes, the first `used` of them written. Memory that runs out is
// libjpeg's error: the buffer held so far stays the destination's, to be freed.
void growDestination(j_compress_ptr cinfo, std::size_t used, std::size_t capacity) {
    GrowingDestination& d = destinationOf(cinfo);
    void* grown = std::realloc(d.buffer, capacity);
    if (!grown) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    d.buffer = static_cast<unsigned char*>(grown);
    d.capacity = capacity;
    d.pub.next_output_byte = d.buffer + used;
    d.pub.free_in_buffer = capacity - used;
}

struct Compressor {
    jpeg_compress_struct cinfo{};
    ErrorManager err;
    GrowingDestination dest;
    // Made once the caller has set its jump for libjpeg's errors: creating fails when
    // memory runs out too.
    void create() {
        cinfo.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = errorExit;
        jpeg_create_compress(&cinfo);
        dest.pub.init_destination = [](j_compress_ptr c) { growDestination(c, 0, std::size_t(64) << 10); };
        // Called with the buffer full.
        dest.pub.empty_output_buffer = [](j_compress_ptr c) -> boolean {
            const std::size_t full = destinationOf(c).capacity;
            growDestination(c, full, full * 2);
            return TRUE;
        };
        dest.pub.term_destination = [](j_compress_ptr c) {
            GrowingDestination& d = destinationOf(c);
            d.size = d.capacity - d.pub.free_in_buffer;
        };
        cinfo.dest = &dest.pub;
    }
    ~Compressor() {
        // Safe on a compressor whose creation failed: it then holds no memory manager.
        jpeg_destroy_compress(&cinfo);
        std::free(dest.buffer);
    }
};

} // namespace

// The picture is encoded in bands of whole MCU rows, each by a compressor of its own on
// the thread pool while later rows still arrive, and the bands' entropy-coded data are
// joined into one baseline file. That needs every band to code alike: the standard
// Huffman tables (optimised ones would differ per band) and a restart marker at each MCU
// row, which resets the DC predictions, so a band's data stands alone. Bands of whole
// cycles of the eight marker numbers join without renumbering a marker; the quantised
// coefficients, and so the decoded pixels, are those of a single-pass encoding.
namespace {

constexpr int kBandMcuRows = 8;
// From this size up, the file's memory is faulted in on every core.
constexpr std::size_t kPrefaultedFrom = std::size_t(1) << 20;
static_assert(kBandMcuRows % 8 == 0, "a band's restart markers keep their numbers only for whole cycles of eight");
// A marker segment's payload: 65,535 bytes less its length field.
constexpr std::size_t kMaxJpegSegmentPayload = 65533;

// A band's rows, filled in full before they are read: not zeroed first.
using BandRows = std::vector<std::uint8_t, memory::DefaultInitAllocator<std::uint8_t>>;

struct FreeCoded {
    void operator()(unsigned char* p) const noexcept { std::free(p); }
};

struct Band {
    int rows = 0;
    int arrived = 0; // rows in so far, when strips come in any order
    BandRows rgb; // rows x width x 3
    // The band's rows in the caller's memory instead, when it keeps them.
    const std::uint8_t* kept = nullptr;
    // The band's file, once encoded: the encoder's own buffer, not copied.
    std::unique_ptr<unsigned char, FreeCoded> coded;
    std::size_t codedSize = 0;
    // Set when the band failed, with libjpeg's message: on the thread pool, where memory
    // may be what ran out, a failure is recorded without allocating.
    bool failed = false;
    char error[JMSG_LENGTH_MAX] = {};

    void fail(const char* why) noexcept {
        std::snprintf(error, sizeof error, "%s", why);
        failed = true;
    }
    std::string_view file() const { return {reinterpret_cast<const char*>(coded.get()), codedSize}; }
};

// Encodes one band as a file of its own (with the profile only in the first, whose
// headers the joined file keeps). libjpeg's failures fail the band; memory for the EXIF
// block that runs out throws, before libjpeg starts.
void encodeBand(Band& band, int width, int quality, const JpegMetadataSegments* head) {
    // Readers look for the EXIF block right after the start of the file: with one, no
    // JFIF header comes before it. Made before libjpeg starts: its jumps free nothing.
    std::string app1;
    if (head && !head->exif.empty() && head->exif.size() + 6 <= kMaxJpegSegmentPayload) {
        app1.assign("Exif\0\0", 6);
        app1 += head->exif;
    }
    Compressor c;
    if (setjmp(c.err.jump)) {
        band.fail(c.err.message);
        return;
    }
    c.create();
    c.cinfo.image_width = JDIMENSION(width);
    c.cinfo.image_height = JDIMENSION(band.rows);
    c.cinfo.input_components = 3;
    c.cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c.cinfo);
    jpeg_set_quality(&c.cinfo, quality, TRUE);
    if (quality >= 90) {
        for (int i = 0; i < c.cinfo.num_components; ++i)
            c.cinfo.comp_info[i].h_samp_factor = c.cinfo.comp_info[i].v_samp_factor = 1;
    }
    c.cinfo.restart_in_rows = 1;
    if (!app1.empty()) c.cinfo.write_JFIF_header = FALSE;
    jpeg_start_compress(&c.cinfo, TRUE);
    if (!app1.empty())
        jpeg_write_marker(&c.cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()),
                          static_cast<unsigned>(app1.size()));
    const std::string& icc = srgbIccProfile();
    if (head && !icc.empty())
        jpeg_write_icc_profile(&c.cinfo, reinterpret_cast<const JOCTET*>(icc.data()),
                               static_cast<unsigned>(icc.size()));
    if (head && !head->iptc.empty() && head->iptc.size() <= kMaxJpegSegmentPayload)
        jpeg_write_marker(&c.cinfo, JPEG_APP0 + 13, reinterpret_cast<const JOCTET*>(head->iptc.data()),
                          static_cast<unsigned>(head->iptc.size()));
    const std::uint8_t* pixels = band.kept ? band.kept : band.rgb.data();
    while (c.cinfo.next_scanline < c.cinfo.image_height) {
        // libjpeg takes rows it does not write to through a pointer that is not const.
        JSAMPROW rows[1] = {const_cast<std::uint8_t*>(pixels) + std::size_t(c.cinfo.next_scanline) * std::size_t(width) * 3};
        jpeg_write_scanlines(&c.cinfo, rows, 1);
    }
    jpeg_finish_compress(&c.cinfo);
    band.coded.reset(c.dest.buffer);
    band.codedSize = c.dest.size;
    c.dest.buffer = nullptr;
}

// Offset just past the start-of-scan segment of a file libjpeg wrote, and of its
// start-of-frame segment; npos when missing.
struct Layout {
    std::size_t sof = std::string::npos, scan = std::string::npos;
};
Layout layoutOf(std::string_view f) {
    Layout l;
    std::size_t i = 2; // after SOI
    while (i + 4 <= f.size() && std::uint8_t(f[i]) == 0xFF) {
        const auto marker = std::uint8_t(f[i + 1]);
        const std::size_t length = std::size_t(std::uint8_t(f[i + 2])) << 8 | std::uint8_t(f[i + 3]);
        if (marker == 0xC0) l.sof = i;
        i += 2 + length;
        if (marker == 0xDA) {
            l.scan = i;
            break;
        }
    }
    return l;
}

} // namespace

struct JpegStreamEncoder::Impl {
    int width = 0, height = 0, quality = 0;
    JpegMetadataSegments segments;
    int bandRows = 0; // rows of every band but the last: whole MCU rows
    int received = 0; // rows added so far
    // A slot for every band of the picture, filled as its first row arrives: the slots
    // never move while bands are encoded and joined on other threads.
    std::vector<std::unique_ptr<Band>> bands;
    std::size_t started = 0; // bands made so far (the caller's thread)
    // Strips in any order (addStrip): their bookkeeping is under this lock, their rows'
    // conversion outside it.
    std::mutex stripMutex;
    bool asMade = false;
    std::vector<bool> rowIn; // which rows came, once strips come in any order
    image::Tasks encoding;
    std::atomic<int> launched{0}; // bands handed to the encoding
    std::atomic<int> encoded{0};  // bands finished
    // Whether a caller is lending the encoding a hand (a flag, not a lock: the thread that
    // waits may take on a strip of its own render meanwhile and come back here).
    std::atomic<bool> helping{false};
    // Set once a band's file is made (or has failed): only then is its slot read by the
    // join, which may run while later slots are still being filled.
    std::unique_ptr<std::atomic<bool>[]> bandDone;
    // The file, joined from the bands in order as they finish, so that what is left once
    // the last row is encoded is that band's part alone, not a copy of the whole file.
    std::mutex joinMutex;
    std::atomic<bool> joinAgain{false};
    std::size_t joined = 0; // bands in `file` (under joinMutex)
    std::string file;
    // The end of what is faulted in of the file's memory, and the memory it was in.
    std::size_t faulted = 0;
    const char* faultedIn = nullptr;
    // A fixed message: set on the thread pool, where memory may be what ran out.
    const char* joinError = nullptr;
    // Set with joinError or when a band fails: the file is lost, so bands still to come
    // are not encoded.
    std::atomic<bool> joinFailed{false};
    // Row memory of bands already encoded, for the next bands: fresh memory for each
    // band would cost its page faults again.
    std::mutex spareMutex;
    std::vector<BandRows> spare;
    std::optional<Error> failed;

    Error failure(const std::string& what) {
        failed = makeError(ErrorCode::fileWriteFailed, what);
        return *failed;
    }
    // Whether `rows` more rows may come: the first failure stays, and rows past the
    // picture's height fail the encoder.
    Expected<void, Error> accepts(int rows) {
        if (failed) return unexpected(*failed);
        if (asMade) return unexpected(failure("JPEG encoding failed: rows in order cannot follow strips in any order"));
        if (rows < 0 || std::int64_t(received) + rows > height)
            return unexpected(failure("JPEG encoding failed: rows do not fit the picture"));
        return {};
    }
    // The next band in order, with room for its rows at `rowBytes` a row (none for kept rows).
    Band& newBand(std::size_t rowBytes) {
        Band& band = makeBand(std::size_t(started), rowBytes);
        ++started;
        return band;
    }
    // Band `index`'s slot, with room for its rows (from the spare row memory where there is
    // some). Made whole before it is put in its slot: a strip that finds the slot filled
    // writes into its rows, so memory running out here must leave the slot empty.
    Band& makeBand(std::size_t index, std::size_t rowBytes) {
        auto band = std::make_unique<Band>();
        band->rows = std::min(bandRows, height - int(index) * bandRows);
        if (rowBytes > 0) {
            {
                std::lock_guard lock(spareMutex);
                if (!spare.empty()) {
                    band->rgb = std::move(spare.back());
                    spare.pop_back();
                }
            }
            band->rgb.resize(std::size_t(band->rows) * rowBytes);
        }
        bands[index] = std::move(band);
        return *bands[index];
    }
    Band& openBand() { return *bands[started - 1]; }

    // Appends band `b`'s part of the file (under joinMutex): the first band's headers with
    // the picture's height, then each band's coded data, a restart marker joining two
    // bands. Every band but the last holds kBandMcuRows MCU rows, a multiple of the eight
    // marker numbers: the markers inside a band, which libjpeg numbers from 0 in each
    // band's file, already carry their number in the picture's count, and the marker
    // joining two bands is the eighth, RST7. The band's own file goes once joined.
    bool joinBand(std::size_t b) {
        Band& band = *bands[b];
        const std::string_view f = band.file();
        const Layout layout = layoutOf(f);
        if ((b == 0 && layout.sof == std::string::npos) || layout.scan == std::string::npos ||
            f.size() < layout.scan + 2) {
            joinError = "JPEG encoding failed: unexpected encoder output";
            joinFailed = true;
            return false;
        }
        // On the thread pool: memory that runs out fails the file, never the task.
        try {
            if (b == 0) {
                // Room for the whole file at the first band's rate and a quarter more, so
                // that it seldom grows (where even that is refused, it grows as it goes).
                const std::size_t data = f.size() - 2 - layout.scan;
                try {
                    file.reserve(layout.scan + (data + 2) * bands.size() / 4 * 5 + 2);
                } catch (const std::exception&) {}
                faultAhead(f.size());
                file.append(f, 0, layout.scan);
                file[layout.sof + 5] = char(height >> 8);
                file[layout.sof + 6] = char(height & 0xFF);
            } else {
                faultAhead(f.size() - layout.scan);
                file += char(0xFF);
                file += char(0xD7);
            }
            file.append(f, layout.scan, f.size() - 2 - layout.scan); // before EOI
        } catch (const std::exception&) {
            joinError = "JPEG encoding failed: not enough memory for the file";
            joinFailed = true;
            return false;
        }
        band.coded.reset();
        band.codedSize = 0;
        return true;
    }
    // Before `bytes` more are appended: a large file's memory is faulted in on every core,
    // a quarter of what it has room for at a time, beside the render. Faulted in 4 KiB at
    // a time by the appends, the file took its write twice as long (the page cache's
    // pages came colder); faulted in whole at once, the room the file does not use stayed
    // held through the render. Memory the file grew into is its appends' to fault in.
    void faultAhead(std::size_t bytes) {
        if (file.data() != faultedIn) {
            faultedIn = file.data();
            faulted = file.size();
        }
        const std::size_t room = file.capacity(), wanted = file.size() + bytes;
        if (room < kPrefaultedFrom || wanted <= faulted || wanted > room) return;
        const std::size_t upTo = std::min(room, std::max(wanted, faulted + room / 4));
        image::prefaultFresh(file.data() + faulted, upTo - faulted);
        faulted = upTo;
    }
    // Joins the bands finished in order since the last join (under joinMutex). Stops at a
    // band that failed: finish() reports it.
    void joinFinished() {
        while (!joinError && joined < bands.size() && bandDone[joined].load(std::memory_order_acquire) &&
               !bands[joined]->failed && joinBand(joined))
            ++joined;
    }
    // Called as each band finishes. A thread that finds another joining leaves its band to
    // that one rather than wait; finish() joins whatever is left. The joining thread looks
    // again after it lets go of the lock, so a band that finished while the lock was
    // still held after the last look is joined now, not at the next band or at finish().
    void joinWhatIsReady() {
        joinAgain = true;
        while (joinAgain) {
            std::unique_lock lock(joinMutex, std::try_to_lock);
            if (!lock) return; // its holder looks again once it lets go
            joinAgain = false;
            joinFinished();
        }
    }

    void startBand(std::size_t index) {
        Band* band = bands[index].get();
        const int w = width, q = quality;
        encoding.start([this, band, w, q, index] {
            // Nothing escapes a task: the band fails instead. After the join failed
            // nothing joins this band: encoded, its data would only hold memory, which is
            // what ran short.
            try {
                if (!joinFailed.load(std::memory_order_relaxed))
                    encodeBand(*band, w, q, index == 0 ? &segments : nullptr);
            } catch (const std::exception&) { band->fail("not enough memory for the band"); }
            // A failed band loses the file as a failed join does.
            if (band->failed) joinFailed = true;
            if (band->rgb.capacity() > 0) {
                std::lock_guard lock(spareMutex);
                try {
                    spare.push_back(std::move(band->rgb));
                } catch (const std::exception&) {} // the rows are only not used again
            }
            bandDone[index].store(true, std::memory_order_release);
            ++encoded;
            joinWhatIsReady();
        });
        // Rows arriving faster than bands are encoded would pile up: past a few bands a
        // thread, this one lends a hand until they are all done (one caller at a time:
        // strips arriving meanwhile on other threads go on).
        if (++launched - encoded > 2 * tbb::this_task_arena::max_concurrency() && !helping.exchange(true)) {
            encoding.wait();
            helping = false;
        }
    }
};

JpegStreamEncoder::JpegStreamEncoder(int width, int height, double quality, JpegMetadataSegments segments)
    : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.segments = std::move(segments);
    m.width = width;
    m.height = height;
    if (width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
        m.failure("the image cannot be encoded as JPEG (empty or too large)");
        return;
    }
    m.quality = qualityPercent(quality);
    m.bandRows = kBandMcuRows * (m.quality >= 90 ? 8 : 16);
    const std::size_t bandCount = std::size_t((height + m.bandRows - 1) / m.bandRows);
    m.bands.resize(bandCount);
    m.bandDone = std::make_unique<std::atomic<bool>[]>(bandCount);
}

JpegStreamEncoder::~JpegStreamEncoder() { impl_->encoding.wait(); }

Expected<void, Error> JpegStreamEncoder::addRows(const image::PixelBuffer& strip) {
    Impl& m = *impl_;
    if (m.failed) return unexpected(*m.failed);
    if (strip.width != m.width) return unexpected(m.failure("JPEG encoding failed: rows do not fit the picture"));
    return addRowsFrom(strip.height, [&](int y, std::uint8_t* d) { linearToRgb8(strip.row(y), d, m.width); });
}

Expected<void, Error> JpegStreamEncoder::addRgbRows(const std::uint8_t* rgb, int rows) {
    const std::size_t rowBytes = std::size_t(impl_->width) * 3;
    return addRowsFrom(rows,
                       [&](int y, std::uint8_t* d) { std::memcpy(d, rgb + std::size_t(y) * rowBytes, rowBytes); });
}

Expected<void, Error> JpegStreamEncoder::addKeptRgbRows(const std::uint8_t* rgb, int rows) {
    Impl& m = *impl_;
    if (auto ok = m.accepts(rows); !ok) return ok;
    const std::size_t rowBytes = std::size_t(m.width) * 3;
    for (int y = 0; y < rows;) {
        const int inBand = m.received % m.bandRows;
        const std::uint8_t* at = rgb + std::size_t(y) * rowBytes;
        if (inBand == 0) {
            m.newBand(0).kept = at;
        } else if (const Band& open = m.openBand(); !open.kept || open.kept + std::size_t(inBand) * rowBytes != at) {
            return unexpected(m.failure("JPEG encoding failed: kept rows do not follow the rows before them"));
        }
        Band& band = m.openBand();
        const int n = std::min(rows - y, band.rows - inBand);
        y += n;
        m.received += n;
        if (inBand + n == band.rows) m.startBand(m.started - 1);
    }
    return {};
}

Expected<void, Error> JpegStreamEncoder::addRowsFrom(int rows, const std::function<void(int, std::uint8_t*)>& fill) {
    Impl& m = *impl_;
    if (auto ok = m.accepts(rows); !ok) return ok;
    const std::size_t rowBytes = std::size_t(m.width) * 3;
    for (int y = 0; y < rows;) {
        const int inBand = m.received % m.bandRows;
        if (inBand > 0 && m.openBand().kept)
            return unexpected(m.failure("JPEG encoding failed: copied rows cannot continue a band of kept rows"));
        if (inBand == 0) m.newBand(rowBytes);
        Band& band = m.openBand();
        // The rows that go into this band, converted side by side: the caller hands
        // strips over one at a time, so a conversion row by row here would hold up every
        // strip behind it.
        const int n = std::min(rows - y, band.rows - inBand);
        std::uint8_t* first = band.rgb.data() + std::size_t(inBand) * rowBytes;
        image::forEachRow(n, [&](int i) { fill(y + i, first + std::size_t(i) * rowBytes); });
        y += n;
        m.received += n;
        if (inBand + n == band.rows) m.startBand(m.started - 1);
    }
    return {};
}

Expected<void, Error> JpegStreamEncoder::addStrip(int firstRow, const image::PixelBuffer& strip) {
    Impl& m = *impl_;
    const std::size_t rowBytes = std::size_t(m.width) * 3;
    for (int y = 0; y < strip.height;) {
        const int row = firstRow + y;
        std::size_t index = 0;
        Band* band = nullptr;
        {
            std::lock_guard lock(m.stripMutex);
            if (m.failed) return unexpected(*m.failed);
            if (!m.asMade && m.received > 0)
                return unexpected(m.failure("JPEG encoding failed: strips in any order cannot follow rows in order"));
            m.asMade = true;
            if (strip.width != m.width || firstRow < 0 || std::int64_t(firstRow) + strip.height > m.height)
                return unexpected(m.failure("JPEG encoding failed: rows do not fit the picture"));
            // Each row once: a band counting a row twice would be encoded with another missing.
            if (y == 0) {
                m.rowIn.resize(std::size_t(m.height));
                for (int r = firstRow; r < firstRow + strip.height; ++r) {
                    if (m.rowIn[std::size_t(r)]) return unexpected(m.failure("JPEG encoding failed: rows added twice"));
                    m.rowIn[std::size_t(r)] = true;
                }
            }
            index = std::size_t(row / m.bandRows);
            if (!m.bands[index]) m.makeBand(index, rowBytes);
            band = m.bands[index].get();
        }
        const int inBand = row - int(index) * m.bandRows, n = std::min(strip.height - y, band->rows - inBand);
        std::uint8_t* first = band->rgb.data() + std::size_t(inBand) * rowBytes;
        image::forEachRow(n, [&](int i) { linearToRgb8(strip.row(y + i), first + std::size_t(i) * rowBytes, m.width); });
        bool complete = false;
        {
            std::lock_guard lock(m.stripMutex);
            band->arrived += n;
            m.received += n;
            complete = band->arrived == band->rows;
        }
        if (complete) m.startBand(index);
        y += n;
    }
    return {};
}

Expected<std::string, Error> JpegStreamEncoder::finish() {
    Impl& m = *impl_;
    m.encoding.wait();
    if (m.failed) return unexpected(*m.failed);
    if (m.received != m.height) return unexpected(m.failure("JPEG encoding failed: rows are missing"));
    for (const auto& band : m.bands) {
        if (!band) return unexpected(m.failure("JPEG encoding failed: rows are missing"));
        if (band->failed) return unexpected(m.failure(std::string("JPEG encoding failed: ") + band->error));
    }
    std::lock_guard lock(m.joinMutex);
    m.joinFinished();
    if (m.joinError) return unexpected(m.failure(m.joinError));
    // Every band must be in the file: one that never ran is rows missing, never a
    // shorter picture.
    if (m.joined != m.bands.size()) return unexpected(m.failure("JPEG encoding failed: rows are missing"));
    try {
        m.file += char(0xFF);
        m.file += char(0xD9);
    } catch (const std::exception&) {
        return unexpected(m.failure("JPEG encoding failed: not enough memory for the file"));
    }
    // The file is handed over once: a later call fails.
    std::string out = std::move(m.file);
    m.failure("JPEG encoding failed: the file was already handed over");
    return out;
}

std::size_t jpegFixedBytes(const std::string& file) {
    if (file.size() < 4 || std::uint8_t(file[0]) != 0xFF || std::uint8_t(file[1]) != 0xD8) return 0;
    const Layout l = layoutOf(file);
    if (l.scan == std::string::npos || l.scan + 2 > file.size()) return 0;
    return l.scan + 2;
}

Expected<std::string, Error> encodeJpeg(const image::PixelBuffer& image, double quality) {
    JpegStreamEncoder encoder(image.width, image.height, quality);
    if (auto added = encoder.addRows(image); !added) return unexpected(added.error());
    return encoder.finish();
}

} // namespace vesk::imageio
