#pragma once
// Rendered masks of locals whose masks are costly and independent of the image content
// (at least one brush, subject, person or face term, no luminance or colour term), kept
// as 8-bit grey bitmaps and keyed by what decides their pixels: the local's mask terms,
// the raster size and the tokens of the vision rasters they use. A local whose sliders
// change keeps its entry; two locals with equal terms share one.
//
// Least recently used entries go first: every hit moves its entry to the back, new
// entries join at the back. A cache keeps at most `cap` entries and at most `byteBudget`
// bytes of bitmaps (full-resolution masks are large); a mask larger than the whole
// budget is handed back but not kept. Thread-safe: the lock is held only for the list
// operations, never while a mask is built or rendered.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "Engine/MaskRender/MaskDiagnostic.h"
#include "Engine/MaskRender/SubjectMasks.h"
#include "Engine/Recipe/LocalAdjustment.h"
#include "Platform/Image/Bitmap.h"
#include "Platform/Image/RenderContext.h"

namespace vesk {

class MaskRasterCache {
public:
    static constexpr std::size_t defaultByteBudget = std::size_t(512) << 20;

    using Tokens = std::unordered_map<VisionMaskRoute, std::string>;

    explicit MaskRasterCache(std::size_t cap = 6, std::size_t byteBudget = defaultByteBudget);

    struct LookupResult {
        std::unordered_map<std::string, image::Image> hits; // by local id
        std::vector<LocalAdjustment> misses;                // ready locals to precompute
    };
    // Masks already kept for `locals` over `extent`. An unset renderFocus means each
    // subject mask's own focus point.
    LookupResult lookup(const std::vector<LocalAdjustment>& locals, const image::Rect& extent,
                        const SubjectMasks& subjectMasks, const Tokens& subjectTokens,
                        const SubjectRenderFocus& renderFocus = {});

    struct PrecomputeResult {
        std::unordered_map<std::string, image::Image> masks; // by local id
        std::vector<MaskDiagnostic> diagnostics;
        bool cancelled = false; // a stop request ended the run; `masks` holds what was done
    };
    // Renders and keeps the masks of the ready, taking-part locals that are not kept yet;
    // the stop token is checked between locals and inside each render.
    PrecomputeResult precompute(const std::vector<LocalAdjustment>& locals, const image::Rect& extent,
                                const SubjectMasks& subjectMasks, const Tokens& subjectTokens,
                                const SubjectRenderFocus& renderFocus, image::RenderContext& context,
                                std::stop_token stop = {});

    void clear();
    std::size_t count() const;
    std::size_t bytes() const;
    std::size_t cap() const { return cap_; }
    std::size_t byteBudget() const { return budget_; }

    // Whether a local's mask is kept here at all: active, no luminance or colour term, and
    // at least one brush, subject, person or face term.
    static bool qualifies(const LocalAdjustment& local);

private:
    struct Key {
        std::vector<MaskTerm> terms;
        int w = 0, h = 0;
        std::vector<std::string> tokens;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct Entry {
        Key key;
        std::shared_ptr<const image::Grey8Bitmap> bitmap;
        std::size_t bytes = 0;
    };
    struct Candidate {
        const LocalAdjustment* local;
        Key key;
        bool ready;
    };

    std::vector<Candidate> candidates(const std::vector<LocalAdjustment>& locals, const image::Rect& extent,
                                      const SubjectMasks& subjectMasks, const Tokens& subjectTokens,
                                      const SubjectRenderFocus& renderFocus) const;
    // The matching entry, moved to the back (takes the lock).
    std::shared_ptr<const image::Grey8Bitmap> cached(const Key& key);
    void insert(Key key, std::shared_ptr<const image::Grey8Bitmap> bitmap);

    std::size_t cap_;
    std::size_t budget_;
    mutable std::mutex mutex_;
    std::list<Entry> entries_; // least recently used first
    std::size_t bytes_ = 0;
};

} // namespace vesk
