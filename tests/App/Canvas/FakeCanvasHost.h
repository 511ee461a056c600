#pragma once
// A canvas host for tests: plain fields for everything the canvas reads, a real loupe,
// and a log of the commands it received. Recipe edits count undo steps the way the
// recipe editor groups them: one per edit outside a gesture, one per gesture with edits.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QMouseEvent>

#include "App/Canvas/CanvasHost.h"
#include "Editor/Preview/PreviewTypes.h"
#include "Editor/Viewport/LoupeHost.h"

namespace vesk::test {

// The one application object of a widget test program.
inline QApplication& app() {
    // `QApplication` keeps a reference to `argc` and uses `argv`, so both are static and outlive
    // the application object.
    static int argc = 1;
    static char name[] = "canvas-tests";
    static char* argv[] = {name, nullptr};
    // Creates an application only when none exists yet, so repeated calls from every test share
    // one instance.
    static QApplication* a = QApplication::instance() ? nullptr : new QApplication(argc, argv);
    (void)a;
    return *qApp;
}

// A solid picture of one colour.
inline PreviewBitmap solidBitmap(int w, int h, QRgb colour) {
    // Pixels are RGBA bytes, four per pixel, with alpha always 255; a 600 × 400 picture holds
    // 960000 bytes.
    auto b = std::make_shared<image::Rgba8Bitmap>();
    b->width = w;
    b->height = h;
    b->pixels.resize(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < b->pixels.size(); i += 4) {
        b->pixels[i] = std::uint8_t(qRed(colour));
        b->pixels[i + 1] = std::uint8_t(qGreen(colour));
        b->pixels[i + 2] = std::uint8_t(qBlue(colour));
        b->pixels[i + 3] = 255;
    }
    return b;
}

// The same picture calling `freed` when its last holder lets it go.
inline PreviewBitmap solidBitmapReportingFree(int w, int h, QRgb colour, std::function<void()> freed) {
    // Copies a solid bitmap into its own allocation so the custom deleter below controls the
    // release. `freed` then runs on whichever thread drops the last reference, which lets a test
    // check where the memory was given back.
    auto* b = new image::Rgba8Bitmap(*solidBitmap(w, h, colour));
    return PreviewBitmap(b, [freed = std::move(freed)](const image::Rgba8Bitmap* p) {
        delete p;
        freed();
    });
}

class FakeCanvasHost : public CanvasHost, public LoupeHost {
public:
    // `anchor_` is built before this body runs because it is a member, so the loupe is attached to
    // a live pointer.
    FakeCanvasHost() { loupe_.attach(anchor_); }

    // Reading.
    LoupeController& loupe() override { return loupe_; }
    const EditRecipe& recipe() const override { return recipe_; }
    double baseAspect() const override { return baseAspect_; }
    std::optional<IntSize> fullResPixelSize() const override { return fullRes_; }
    CanvasToolFlags tools() const override { return tools_; }
    bool showSplitCompare() const override { return split_; }
    double splitDividerFraction() const override { return splitFraction_; }
    bool showHistogram() const override { return showHistogram_; }
    bool showClipping() const override { return showClipping_; }
    bool showBefore() const override { return showBefore_; }
    bool isAdjustingSlider() const override { return adjusting_; }
    bool isDecoding() const override { return decoding_; }
    std::optional<std::string> decodeFailureMessage() const override { return failure_; }
    std::string spotRemovalHint() const override { return "Click a spot to remove"; }
    std::optional<std::string> selectedMaskID() const override { return selectedMask_; }
    std::optional<std::string> comparisonBadgeText() const override { return badge_; }

    // Commands.
    void zoomBy(double factor, PointF at, SizeF size) override {
        zooms.push_back(factor);
        loupe_.zoomBy(factor, at, size);
    }
    void toggleLoupe(std::optional<PointF> at) override {
        ++toggles;
        loupe_.toggleLoupe(at);
    }
    void scrollPanLoupe(SizeF by, SizeF size) override {
        pans.push_back(by);
        loupe_.scrollPanLoupe(by, size);
    }
    void resetZoom() override {
        ++resets;
        loupe_.resetZoom();
    }
    void setSplitDividerFraction(double f) override {
        splitFraction_ = f;
        ++splitWrites;
        emit changed();
    }
    void placeSpot(NormPoint at) override { placed.push_back(at); }
    void updateSpot(const std::string& id, const std::function<void(SpotEdit&)>& edit) override {
        // Every spot with a matching id is edited and counted as its own commit; an unknown id
        // changes nothing and emits nothing.
        for (SpotEdit& s : recipe_.spots)
            if (s.id == id) {
                edit(s);
                committed();
            }
    }
    void setCropRect(NormRect rect) override {
        recipe_.crop.rect = rect;
        committed();
    }
    void applySampledMaskColor(NormPoint at) override { sampledColour.push_back(at); }
    void addEnhanceEyes(NormPoint at) override { eyes.push_back(at); }
    void sampleWhiteBalance(NormPoint at) override { whiteBalance.push_back(at); }
    void addSharpenObject(NormPoint at) override { sharpen.push_back(at); }
    void cancelTool(CanvasTool tool) override {
        cancelled.push_back(tool);
        // Only the flag of the cancelled tool is cleared; the others stay as the test set them.
        switch (tool) {
        case CanvasTool::crop:
            tools_.cropping = false;
            break;
        case CanvasTool::eye:
            tools_.placingEye = false;
            break;
        case CanvasTool::whiteBalance:
            tools_.samplingWB = false;
            break;
        case CanvasTool::sharpenObject:
            tools_.placingSharpenObject = false;
            break;
        case CanvasTool::spot:
            tools_.placingSpot = false;
            break;
        case CanvasTool::rangeColor:
            tools_.samplingRangeColor = false;
            break;
        }
        emit changed();
    }
    void beginEditGesture() override {
        ++gestureDepth;
        // An edit made before the gesture began must not count toward this gesture's step.
        gestureEdited = false;
    }
    void endEditGesture() override {
        --gestureDepth;
        // A gesture with no edits adds no undo step.
        if (gestureEdited) ++undoSteps;
        gestureEdited = false;
    }

    // LoupeHost.
    bool previewClickModeActive() const override { return tools_.previewClickModeActive(); }
    bool hasSelection() const override { return true; }
    void loupeDidChangeViewport() override {}
    void loupeDidReset() override {}

    void setTools(CanvasToolFlags t) {
        tools_ = t;
        emit changed();
    }
    void touch() { emit changed(); }

    EditRecipe recipe_;
    double baseAspect_ = 1.5;
    // 6000 × 4000 matches the default base aspect of 1.5.
    std::optional<IntSize> fullRes_ = IntSize{6000, 4000};
    CanvasToolFlags tools_;
    bool split_ = false;
    double splitFraction_ = 0.5;
    bool showHistogram_ = false;
    bool showClipping_ = false;
    bool showBefore_ = false;
    bool adjusting_ = false;
    bool decoding_ = false;
    std::optional<std::string> failure_;
    std::optional<std::string> selectedMask_;
    std::optional<std::string> badge_;

    std::vector<double> zooms;
    std::vector<SizeF> pans;
    int toggles = 0, resets = 0, splitWrites = 0;
    std::vector<NormPoint> placed, sampledColour, eyes, whiteBalance, sharpen;
    std::vector<CanvasTool> cancelled;
    int commits = 0, undoSteps = 0, gestureDepth = 0;
    bool gestureEdited = false;

private:
    void committed() {
        ++commits;
        // Example: `beginEditGesture`, then two `setCropRect` calls, then `endEditGesture` gives
        // commits 2 and undoSteps 1. The same two calls outside a gesture give 2 and 2.
        if (gestureDepth > 0)
            gestureEdited = true;
        else
            ++undoSteps;
        emit changed();
    }

    LoupeController loupe_;
    // The no-op deleter lets the loupe hold a shared pointer to this host without ever deleting
    // it.
    std::shared_ptr<LoupeHost> anchor_{static_cast<LoupeHost*>(this), [](LoupeHost*) {}};
};

// Mouse input sent straight to a widget.
inline void sendMouse(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButtons buttons = Qt::LeftButton) {
    QPointF global = w->mapToGlobal(at);
    // A move reports no changed button; a press or release reports the left one. `buttons` is the
    // set still held after the event, which is why a release passes `Qt::NoButton`.
    Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, at, global, button, buttons, Qt::NoModifier);
    // The event is delivered synchronously, so its effects are visible as soon as this returns.
    QApplication::sendEvent(w, &e);
}
inline void press(QWidget* w, QPointF at) { sendMouse(w, QEvent::MouseButtonPress, at); }
inline void moveTo(QWidget* w, QPointF at) { sendMouse(w, QEvent::MouseMove, at); }
inline void release(QWidget* w, QPointF at) { sendMouse(w, QEvent::MouseButtonRelease, at, Qt::NoButton); }
inline void click(QWidget* w, QPointF at) {
    press(w, at);
    release(w, at);
}
inline void drag(QWidget* w, QPointF from, QPointF to, int steps = 4) {
    press(w, from);
    // The moves are evenly spaced and the last lands on `to`. From (0, 0) to (100, 0) with 4
    // steps, they go to x = 25, 50, 75 and 100 before the release.
    for (int i = 1; i <= steps; ++i) moveTo(w, from + (to - from) * (double(i) / steps));
    release(w, to);
}

} // namespace vesk::test
