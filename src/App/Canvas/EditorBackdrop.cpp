#include "App/Canvas/EditorBackdrop.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include <QPaintEvent>
#include <QPainter>
#include <QRegion>

#include "App/Canvas/ScaledImageCache.h"
#include "App/Design/Theme.h"
#include "Editor/Preview/RenderOutputModel.h"
#include "Platform/Image/Luma.h"

namespace vesk {

namespace {

// The darkening over the blurred picture.
const QColor kAmbientTint(0, 0, 0, 41);

// One box-blur pass of radius r along rows (horizontal) or columns, edges clamped so
// the picture stays opaque to its border.
void boxPass(std::vector<float>& px, int w, int h, int r, bool horizontal) {
    if (r <= 0) return;
    const int n = horizontal ? w : h;
    const int lines = horizontal ? h : w;
    std::vector<float> line(std::size_t(n) * 4);
    const float norm = 1.0f / float(2 * r + 1);
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> float* {
            i = std::clamp(i, 0, n - 1);
            std::size_t idx = horizontal ? std::size_t(l) * w + i : std::size_t(i) * w + l;
            return &px[idx * 4];
        };
        float sum[4] = {0, 0, 0, 0};
        for (int i = -r; i <= r; ++i)
            for (int c = 0; c < 4; ++c) sum[c] += at(i)[c];
        for (int i = 0; i < n; ++i) {
            for (int c = 0; c < 4; ++c) line[std::size_t(i) * 4 + c] = sum[c] * norm;
            const float* out = at(i - r);
            const float* in = at(i + r + 1);
            for (int c = 0; c < 4; ++c) sum[c] += in[c] - out[c];
        }
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 4; ++c) at(i)[c] = line[std::size_t(i) * 4 + c];
    }
}

} // namespace

SizeF EditorBackdropGeometry::ambientSourceSize(SizeF canvas, double blurRadius) {
    if (!(canvas.width > 0) || !(canvas.height > 0)) return {0, 0};
    double margin = std::isfinite(blurRadius) && blurRadius > 0 ? 2 * blurRadius : 0;
    return {canvas.width + margin, canvas.height + margin};
}

QImage EditorBackdrop::ambientImage(const image::Rgba8Bitmap& preview, SizeF canvas, qreal dpr) {
    QImage out;
    renderAmbient(preview, canvas, dpr, out);
    return out;
}

bool EditorBackdrop::renderAmbient(const image::Rgba8Bitmap& preview, SizeF canvas, qreal dpr, QImage& result) {
    using G = EditorBackdropGeometry;
    SizeF frame = G::ambientSourceSize(canvas);
    QImage source = wrapBitmap(preview);
    if (source.isNull() || !(frame.width > 0) || !(frame.height > 0) || !(dpr > 0)) {
        result = QImage();
        return false;
    }

    // The part of the preview that fills the frame (aspect kept, overflow cut).
    double s = std::max(frame.width / source.width(), frame.height / source.height());
    double cw = frame.width / s, ch = frame.height / s;
    QRectF crop((source.width() - cw) / 2, (source.height() - ch) / 2, cw, ch);

    // A small working copy of it.
    double k = double(G::ambientWorkingEdge) / std::max(frame.width, frame.height);
    QSize small(std::max(1, int(std::lround(frame.width * k))), std::max(1, int(std::lround(frame.height * k))));
    // Picked without a copy of the preview, thinned by sampling to about four times the
    // working size, then averaged down: aliasing does not survive the blur.
    QRect c = crop.toAlignedRect().intersected(source.rect());
    QImage part(source.constScanLine(c.top()) + std::size_t(c.left()) * 4, c.width(), c.height(), source.bytesPerLine(),
                source.format());
    QSize thinned(std::min(c.width(), small.width() * 4), std::min(c.height(), small.height() * 4));
    QImage work = part.scaled(thinned, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                      .scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                      .convertToFormat(QImage::Format_RGB32);

    // Saturation 0.98, then a Gaussian-like blur (three box passes) of the radius at
    // this scale.
    const int w = work.width(), h = work.height();
    std::vector<float> px(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(work.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            float r = qRed(line[x]), g = qGreen(line[x]), b = qBlue(line[x]);
            float l = image::luma709(r, g, b);
            float* p = &px[(std::size_t(y) * w + x) * 4];
            p[0] = l + 0.98f * (r - l);
            p[1] = l + 0.98f * (g - l);
            p[2] = l + 0.98f * (b - l);
            p[3] = 255;
        }
    }
    double sigma = G::backdropBlurRadius * k;
    int box = std::max(1, int(std::lround(std::sqrt(12 * sigma * sigma / 3 + 1) / 2)));
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(px, w, h, box, true);
        boxPass(px, w, h, box, false);
    }
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(work.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const float* p = &px[(std::size_t(y) * w + x) * 4];
            auto c = [](float v) { return std::clamp(int(std::lround(v)), 0, 255); };
            line[x] = qRgb(c(p[0]), c(p[1]), c(p[2]));
        }
    }

    // Centred on the canvas, overhanging it by the blur radius on every side.
    QSize out(std::max(1, int(std::lround(canvas.width * dpr))), std::max(1, int(std::lround(canvas.height * dpr))));
    QRectF frameDevice(-G::backdropBlurRadius * dpr, -G::backdropBlurRadius * dpr, frame.width * dpr,
                       frame.height * dpr);
    // The previous picture's pixels are reused when the size stays.
    if (result.size() != out || result.format() != QImage::Format_RGB32) result = QImage(out, QImage::Format_RGB32);
    // Enlarged with the painter's bilinear filter (vectorised for the processor it runs
    // on), straight over the previous pixels.
    result.setDevicePixelRatio(1); // the painter works in device pixels here
    {
        QPainter p(&result);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(frameDevice, work);
        // Darkened here, once per picture, rather than by a blend over the whole
        // window in every paint.
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.fillRect(QRect(QPoint(0, 0), out), kAmbientTint);
    }
    result.setDevicePixelRatio(dpr);
    return true;
}

EditorBackdrop::EditorBackdrop(RenderOutputModel& output, QWidget* parent) : QWidget(parent), output_(output) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
    backdropImage_ = output_.preview();
    connect(&output_, &RenderOutputModel::previewChanged, this, [this] {
        backdropImage_ = output_.preview();
        if (repaint_) repaint_->newFrame();
        // A picture made on the worker repaints when it arrives.
        if (!prepareFrame()) update();
    });
}

EditorBackdrop::~EditorBackdrop() = default;

QSize EditorBackdrop::deviceSize() const {
    const qreal dpr = devicePixelRatioF();
    return {int(std::lround(width() * dpr)), int(std::lround(height() * dpr))};
}

bool EditorBackdrop::showsSize(QSize device, qreal dpr) const {
    return !cached_.isNull() && cachedSize_ == device && cached_.devicePixelRatio() == dpr;
}

bool EditorBackdrop::prepareFrame() {
    const qreal dpr = devicePixelRatioF();
    const QSize device = deviceSize();
    // Hidden, it makes nothing: its next paint will.
    if (!worker_ || !isVisible() || policy_ != EditorBackdropPolicy::imageDerived || !backdropImage_ ||
        cachedFor_ == backdropImage_ || !showsSize(device, dpr))
        return false;
    if (requestedFor_ == backdropImage_) return true;
    // A new frame: blurred on the worker while the picture of the one before stays.
    requestedFor_ = backdropImage_;
    // Drawn into the pixels of the picture shown before the current one: a drag's frames
    // then touch no fresh memory, and the interface thread frees none.
    worker_->request(
        [bitmap = backdropImage_, canvas = SizeF{double(width()), double(height())}, dpr,
         into = std::move(spare_)]() mutable {
            renderAmbient(*bitmap, canvas, dpr, into);
            return std::move(into);
        },
        [this, bitmap = backdropImage_, device](QImage picture) {
            requestedFor_.reset();
            spare_ = std::move(cached_);
            cached_ = std::move(picture);
            // The frame before goes to the worker, so that whichever of its holders lets go
            // last, the interface thread is not the one that frees it.
            PreviewBitmap before = std::exchange(cachedFor_, bitmap);
            if (before) worker_->release(std::move(before));
            cachedSize_ = device;
            ++builds_;
            if (repaint_)
                repaint_->arrived(this);
            else
                update();
        });
    return true;
}

void EditorBackdrop::blurFramesOn(MainQueue& mainQueue, std::shared_ptr<SerialExecutor> queue,
                                  std::shared_ptr<FrameRepaint> repaint) {
    worker_ = std::make_unique<BackgroundPicture>(mainQueue, std::move(queue));
    requestedFor_.reset();
    repaint_ = std::move(repaint);
    if (repaint_) repaint_->add(this, [this] { return blurringFrame(); });
}

void EditorBackdrop::setPolicy(EditorBackdropPolicy policy) {
    if (policy_ == policy) return;
    policy_ = policy;
    update();
}

void EditorBackdrop::setCoveredBy(QWidget* view, std::function<QRectF()> opaqueArea) {
    coverView_ = view;
    coverArea_ = std::move(opaqueArea);
    update();
}

QRect EditorBackdrop::coveredRect() const {
    // A view that is not shown, or not repainted, covers nothing.
    if (!coverView_ || !coverArea_ || !coverView_->isVisible() || !coverView_->updatesEnabled() ||
        coverView_->window() != window())
        return {};
    const QRectF area = coverArea_().intersected(QRectF(coverView_->rect()));
    if (area.isEmpty()) return {};
    // The whole pixels inside it; at a fractional density a pixel's edge falls inside a
    // device pixel, and one more is left to be painted here.
    const qreal dpr = devicePixelRatioF();
    const int inset = dpr == std::floor(dpr) ? 0 : 1;
    const QRect inner(QPoint(int(std::ceil(area.left())) + inset, int(std::ceil(area.top())) + inset),
                      QPoint(int(std::floor(area.right())) - 1 - inset, int(std::floor(area.bottom())) - 1 - inset));
    if (inner.isEmpty()) return {};
    const QPoint offset = coverView_->mapTo(window(), QPoint()) - mapTo(window(), QPoint());
    return inner.translated(offset).intersected(rect());
}

void EditorBackdrop::paintEvent(QPaintEvent* event) {
    // What the view over the backdrop covers in this same repaint is left to it: during a
    // drag, most of the window.
    const QRegion region = event->region() - coveredRect();
    QPainter painter(this);
    const auto fill = [&](const QColor& colour) {
        for (const QRect& r : region) painter.fillRect(r, colour);
    };
    if (policy_ != EditorBackdropPolicy::imageDerived || !backdropImage_) {
        fill(Theme::panelBG());
        cached_ = QImage();
        spare_ = QImage();
        cachedFor_.reset();
        if (requestedFor_) {
            worker_->cancel();
            requestedFor_.reset();
        }
        return;
    }
    const qreal dpr = devicePixelRatioF();
    if (!prepareFrame() && (cachedFor_ != backdropImage_ || !showsSize(deviceSize(), dpr))) {
        if (requestedFor_) {
            worker_->cancel(); // made here and now instead
            requestedFor_.reset();
        }
        renderAmbient(*backdropImage_, {double(width()), double(height())}, dpr, cached_);
        cachedFor_ = backdropImage_;
        cachedSize_ = deviceSize();
        ++builds_;
    }
    // The picture is opaque and, at the widget's size, covers it whole.
    if (!showsSize(deviceSize(), dpr)) fill(Theme::panelBG());
    if (cached_.isNull()) {
        fill(kAmbientTint);
        return;
    }
    for (const QRect& r : region) {
        painter.setClipRect(r);
        painter.drawImage(0, 0, cached_);
    }
}

} // namespace vesk
