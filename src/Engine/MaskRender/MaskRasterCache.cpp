/*
 * Keeps rendered masks of qualifying locals so that later renders can skip building them. Both
 * lookup and precompute start from candidates, which keep only qualifying locals whose every
 * vision route has a token, and key each one by mask terms, raster size and those tokens. lookup
 * only reads the list, sorting candidates into hits and ready misses. precompute builds and
 * renders the ready misses, then stores them through insert. The list, its byte total and the
 * mutex are shared by all callers; cached and insert each hold the lock only briefly, so two
 * renders may build the same mask, and insert then keeps just one.
 */
#include "Engine/MaskRender/MaskRasterCache.h"

#include <algorithm>
#include <cmath>

#include "Engine/MaskRender/Masks.h"
#include "Engine/Kernels/CheckedInt.h"

namespace vesk {

namespace {

// Calling an empty std::function throws, so an unset focus is replaced by one that reads each
// subject mask's own focus point.
SubjectRenderFocus orOwnFocus(const SubjectRenderFocus& renderFocus) {
    if (renderFocus) return renderFocus;
    return [](const SubjectMask& s) { return s.focusPoint; };
}

// The raster size: the extent's size rounded half away from zero; 0 when unusable.
int rasterSide(double v) {
    if (!std::isfinite(v)) return 0;
    // Non-finite values are caught first; a finite width of 1023.5, for example, gives a side of
    // 1024.
    return checkedToInt<int>(v, Rounding::nearest, 0, image::IRect::kFar, 0);
}

// The kept bitmap as an image lying over the extent.
image::Image placed(const std::shared_ptr<const image::Grey8Bitmap>& bitmap, const image::Rect& extent) {
    image::Image img = image::Image::fromGrey8(bitmap);
    // The bitmap is shifted by the extent's origin so that it lies where the extent lies; an
    // extent at (0, 0) needs no shift.
    if (extent.x != 0 || extent.y != 0) img = img.translated(extent.x, extent.y);
    return img;
}

} // namespace

MaskRasterCache::MaskRasterCache(std::size_t cap, std::size_t byteBudget) : cap_(cap), budget_(byteBudget) {}

bool MaskRasterCache::qualifies(const LocalAdjustment& local) {
    if (!local.isActive()) return false;
    // Term order does not matter: a luminance or colour term anywhere returns false at once, even
    // after a brush term. Only radial and linear terms, or no terms at all, leave costly false.
    bool costly = false;
    for (const MaskTerm& term : local.maskTerms()) {
        switch (term.spec.storedKind()) {
        case StoredMaskKind::luminance:
        case StoredMaskKind::color:
            return false;
        case StoredMaskKind::radial:
        case StoredMaskKind::linear:
            break;
        case StoredMaskKind::brush:
        case StoredMaskKind::subject:
        case StoredMaskKind::person:
        case StoredMaskKind::face:
            costly = true;
            break;
        }
    }
    return costly;
}

std::vector<MaskRasterCache::Candidate> MaskRasterCache::candidates(const std::vector<LocalAdjustment>& locals,
                                                                    const image::Rect& extent,
                                                                    const SubjectMasks& subjectMasks,
                                                                    const Tokens& subjectTokens,
                                                                    const SubjectRenderFocus& renderFocus) const {
    std::vector<Candidate> out;
    const int w = rasterSide(extent.width), h = rasterSide(extent.height);
    // Zero-sized or non-finite extents give no candidates, so lookup returns nothing and
    // precompute does nothing.
    if (w < 1 || h < 1 || !std::isfinite(extent.x) || !std::isfinite(extent.y)) return out;
    const SubjectRenderFocus focus = orOwnFocus(renderFocus);
    for (const LocalAdjustment& local : locals) {
        if (!qualifies(local)) continue;
        std::vector<std::string> tokens;
        bool tokened = true, ready = true;
        // One route without a token skips the whole local. A token whose raster is absent still
        // makes a candidate, marked not ready: lookup can serve its kept mask, but precompute will
        // not build it.
        for (const VisionMaskRoute& route : local.visionRasterFoci(focus)) {
            auto it = subjectTokens.find(route);
            if (it == subjectTokens.end()) {
                tokened = false;
                break;
            }
            tokens.push_back(it->second);
            if (!subjectMasks.raster(route)) ready = false;
        }
        if (!tokened) continue;
        // Tokens follow the order of visionRasterFoci, so two keys match only when they have the
        // same routes in the same order.
        out.push_back({&local, Key{local.maskTerms(), w, h, std::move(tokens)}, ready});
    }
    return out;
}

std::shared_ptr<const image::Grey8Bitmap> MaskRasterCache::cached(const Key& key) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
    if (it == entries_.end()) return nullptr;
    // splice moves the node to the back without copying it, which marks it most recently used. The
    // returned shared_ptr keeps the bitmap alive even if the entry is evicted later.
    entries_.splice(entries_.end(), entries_, it);
    return entries_.back().bitmap;
}

void MaskRasterCache::insert(Key key, std::shared_ptr<const image::Grey8Bitmap> bitmap) {
    // Dereferenced at once, so bitmap must not be null.
    const std::size_t size = bitmap->pixels.size();
    std::lock_guard lock(mutex_);
    // Another render may have kept the same mask meanwhile: one entry is enough.
    if (std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; })) return;
    // A bitmap over the whole budget, or a zero cap, is not kept; the caller still holds its
    // pointer.
    if (size > budget_ || cap_ == 0) return;
    const std::size_t before = entries_.size();
    entries_.push_back({std::move(key), std::move(bitmap), size});
    bytes_ += size;
    // The size never exceeds cap before the push, so at most one entry goes here. With cap 6 and 6
    // entries, the push makes 7 and the front is dropped, leaving 6.
    if (before >= cap_) {
        bytes_ -= entries_.front().bytes;
        entries_.pop_front();
    }
    // The newest entry is never evicted here. With a 512 MiB budget and 200 MiB bitmaps, a third
    // insert makes 600 MiB, and dropping the front leaves 400 MiB.
    while (bytes_ > budget_ && entries_.size() > 1) {
        bytes_ -= entries_.front().bytes;
        entries_.pop_front();
    }
}

MaskRasterCache::LookupResult MaskRasterCache::lookup(const std::vector<LocalAdjustment>& locals,
                                                      const image::Rect& extent, const SubjectMasks& subjectMasks,
                                                      const Tokens& subjectTokens,
                                                      const SubjectRenderFocus& renderFocus) {
    LookupResult result;
    // lookup never renders. A candidate that is not ready and has no kept mask appears in neither
    // hits nor misses.
    for (Candidate& c : candidates(locals, extent, subjectMasks, subjectTokens, renderFocus)) {
        const std::shared_ptr<const image::Grey8Bitmap> hit = cached(c.key);
        if (hit)
            result.hits.insert_or_assign(c.local->id, placed(hit, extent));
        else if (c.ready)
            result.misses.push_back(*c.local);
    }
    return result;
}

MaskRasterCache::PrecomputeResult MaskRasterCache::precompute(const std::vector<LocalAdjustment>& locals,
                                                              const image::Rect& extent,
                                                              const SubjectMasks& subjectMasks,
                                                              const Tokens& subjectTokens,
                                                              const SubjectRenderFocus& renderFocus,
                                                              image::RenderContext& context, std::stop_token stop) {
    PrecomputeResult result;
    // One resolved focus feeds both the key routes and the built mask, so they cannot disagree.
    const SubjectRenderFocus focus = orOwnFocus(renderFocus);
    for (Candidate& c : candidates(locals, extent, subjectMasks, subjectTokens, focus)) {
        if (stop.stop_requested()) {
            result.cancelled = true;
            return result;
        }
        if (!c.ready) continue;
        const std::shared_ptr<const image::Grey8Bitmap> hit = cached(c.key);
        if (hit) {
            result.masks.insert_or_assign(c.local->id, placed(hit, extent));
            continue;
        }
        // No content is passed: qualifying locals have no luminance or colour term to measure it.
        MaskBuild build = Masks::maskImage(*c.local, extent, subjectMasks, focus, std::nullopt, stop);
        result.diagnostics.insert(result.diagnostics.end(), build.diagnostics.begin(), build.diagnostics.end());
        if (build.cancelled) {
            result.cancelled = true;
            return result;
        }
        const image::IRect bounds = image::pixelBounds(extent);
        // The region takes its origin from the extent's pixel bounds and its size from the key, so
        // the bitmap's size matches its key.
        const image::IRect region = image::IRect::fromSize(bounds.x0, bounds.y0, c.key.w, c.key.h);
        auto rendered = context.renderGrey8(build.mask, region, stop);
        if (!rendered) {
            if (rendered.error() == image::RenderError::cancelled) {
                result.cancelled = true;
                return result;
            }
            continue; // a mask that cannot be rendered is left out, not kept
        }
        auto bitmap = std::make_shared<const image::Grey8Bitmap>(std::move(*rendered));
        // insert may decline to keep the bitmap (duplicate, over budget, zero cap), but the mask
        // is returned either way.
        insert(c.key, bitmap);
        result.masks.insert_or_assign(c.local->id, placed(bitmap, extent));
    }
    return result;
}

void MaskRasterCache::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    bytes_ = 0;
}

std::size_t MaskRasterCache::count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::size_t MaskRasterCache::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

} // namespace vesk
