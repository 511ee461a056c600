#pragma once
// What the loupe asks of and tells its host, the editor state.
//
// The loupe holds its host weakly: attach it with a std::weak_ptr. A host that is not
// itself owned by a shared_ptr can hand out an anchor that it resets in its destructor:
//     std::shared_ptr<LoupeHost> anchor_{this, [](LoupeHost*) {}};
//     loupe.attach(anchor_);
// A loupe whose host is gone skips every callback and ignores pinch and wheel zoom.
// All calls come on the main thread, after the new scale and centre are stored.

namespace vesk {

class LoupeHost {
public:
    virtual ~LoupeHost() = default;

    // A tool owns clicks on the preview (crop, white-balance sampling, eye, sharpen
    // object, spot or range colour placement); pinch and wheel zoom are ignored then.
    virtual bool previewClickModeActive() const = 0;
    // An image is selected; zooming needs one.
    virtual bool hasSelection() const = 0;
    // The scale, centre or tile resolution changed while the loupe may be zoomed: the
    // host schedules a full-resolution zoom tile.
    virtual void loupeDidChangeViewport() = 0;
    // The loupe went back to fit: the host clears the zoom tile and asks for a crop tile.
    virtual void loupeDidReset() = 0;

protected:
    LoupeHost() = default;
    LoupeHost(const LoupeHost&) = default;
    LoupeHost& operator=(const LoupeHost&) = default;
};

} // namespace vesk
