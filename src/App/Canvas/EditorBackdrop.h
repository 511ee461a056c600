#pragma once
// The ambient backdrop behind the canvas and the floating chrome: a heavily blurred,
// slightly desaturated and darkened copy of the current preview filling the editor,
// so that the see-through chrome and the margins take on the photo's colours. With
// reduced transparency or increased contrast it is the flat panel colour instead.
//
// The blur works on a small copy (about 128 pixels on the long side) of the part of
// the preview that fills the area, which is then enlarged once to the widget's device
// pixels and cached for that preview and size: a repaint only copies pixels, and a new
// preview costs one small blur and one enlargement. It starts no render of its own.
// With a worker (blurFramesOn), a new frame at the same size is blurred and enlarged
// there while the picture of the frame before stays; the first picture and a new size
// or density are made at once.
//
// The view over it (the canvas, setCoveredBy) covers the photo's rectangle with opaque
// pixels in every repaint: the backdrop paints only around it, asking the view where it
// is in each paint, so a rectangle that moves or shrinks leaves nothing behind.

#include <functional>
#include <memory>

#include <QPointer>
#include <QWidget>

#include "App/Canvas/BackgroundPicture.h"
#include "App/Canvas/FrameRepaint.h"

#include "Editor/Preview/PreviewTypes.h"
#include "Engine/Recipe/ImageOrientation.h"

namespace vesk {

class RenderOutputModel;

enum class EditorBackdropPolicy { imageDerived, opaque };

struct EditorBackdropGeometry {
    static constexpr double previewPadding = 16;
    static constexpr double backdropBlurRadius = 36;
    // Long side of the blurred copy, in pixels.
    static constexpr int ambientWorkingEdge = 128;

    // The canvas grown by twice the blur radius (when finite and positive); zero for a
    // canvas without area.
    static SizeF ambientSourceSize(SizeF canvasSize, double blurRadius = backdropBlurRadius);
};

class EditorBackdrop : public QWidget {
    Q_OBJECT
public:
    explicit EditorBackdrop(RenderOutputModel& output, QWidget* parent = nullptr);
    ~EditorBackdrop() override;

    // Makes the picture of each new frame on `queue` instead of in the paint that shows
    // it; it arrives with a repaint, shared through `repaint` with the views over it.
    void blurFramesOn(MainQueue& mainQueue, std::shared_ptr<SerialExecutor> queue,
                      std::shared_ptr<FrameRepaint> repaint = {});
    // `view`, a widget over this one in the same window, paints `opaqueArea()` (in its
    // own coordinates) with opaque pixels in every repaint while it is shown: the backdrop
    // leaves those pixels to it.
    void setCoveredBy(QWidget* view, std::function<QRectF()> opaqueArea);
    // The part of the widget the view over it covers now (whole pixels, in this widget's
    // coordinates); empty without one or while it is hidden.
    QRect coveredRect() const;

    // A frame's picture is being made on the worker.
    bool blurringFrame() const { return worker_ && worker_->pending(); }

    // Opaque while the user asks for reduced transparency or increased contrast.
    void setPolicy(EditorBackdropPolicy policy);
    EditorBackdropPolicy policy() const { return policy_; }

    // The blurred and darkened picture for `preview` over a canvas of `canvasSize` points
    // at `dpr` device pixels per point: the canvas's device size, opaque; null without a
    // usable preview or size.
    static QImage ambientImage(const image::Rgba8Bitmap& preview, SizeF canvasSize, qreal dpr);

    // The same into `result`, reusing its pixels when it already has the size; false
    // (and a null result) without a usable preview or size.
    static bool renderAmbient(const image::Rgba8Bitmap& preview, SizeF canvasSize, qreal dpr, QImage& result);

    // Ambient pictures made so far (a repaint with the same preview and size makes none).
    int ambientBuilds() const { return builds_; }
    // The picture shown now.
    const QImage& picture() const { return cached_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize deviceSize() const;
    // The cached picture is there, at this size and density.
    bool showsSize(QSize device, qreal dpr) const;
    // Sends a new frame at the cached picture's size to the worker; true when it is on
    // its way there.
    bool prepareFrame();

    RenderOutputModel& output_;
    EditorBackdropPolicy policy_ = EditorBackdropPolicy::imageDerived;
    PreviewBitmap backdropImage_;
    // The cache: the picture for one preview at one size.
    PreviewBitmap cachedFor_;
    QSize cachedSize_;
    QImage cached_; // opaque; drawn as is (a plain copy)
    // The picture shown before cached_, whose pixels the worker draws the next frame's
    // picture into (moved there, so that it is not shared and needs no copy).
    QImage spare_;
    int builds_ = 0;
    std::unique_ptr<BackgroundPicture> worker_;
    std::shared_ptr<FrameRepaint> repaint_;
    PreviewBitmap requestedFor_; // the frame on the worker
    QPointer<QWidget> coverView_;
    std::function<QRectF()> coverArea_;

};

} // namespace vesk
