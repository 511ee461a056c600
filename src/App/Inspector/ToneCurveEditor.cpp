/*
 * Edits one channel of the tone curve and paints it. Free functions convert between widget pixels
 * and unit curve space with y pointing up, apply add, move and delete edits to a ToneCurveChannel,
 * hit-test handles, and paint the histogram backdrop, grid, curve and handles. ToneCurveEditor
 * reads the channel that CurveChannelSelection picks from the editor's active adjustments and
 * turns presses, drags and releases into those edits through updateCurve. It paints the backdrop
 * into a cached pixmap and draws the curve and handles over it on each repaint. While shown, it
 * measures how much of itself an enclosing scroll view shows, tells the editor whether the
 * backdrop is on screen, and feeds preview images to its own histogram model only then.
 */
#include "App/Inspector/ToneCurveEditor.h"

#include <algorithm>
#include <cmath>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include "App/Design/AccessibilitySettings.h"
#include "Editor/Models/InspectorModel.h"
#include "Platform/Foundation/PerfLog.h"
#include "Editor/Preview/CurveBackdropModel.h"
#include "Editor/Preview/RenderOutputModel.h"
#include "Editor/Viewport/PreviewHistogramModel.h"
#include "Engine/Color/ToneCurveProcessor.h"
#include "Localization/L10n.h"

namespace vesk {

// With a model, the selection lives in the model and the model's change signal is passed on as
// channelChanged.
CurveChannelSelection::CurveChannelSelection(InspectorModel& inspector, QObject* parent)
    : QObject(parent), inspector_(&inspector) {
    connect(inspector_, &InspectorModel::selectedCurveChannelChanged, this, &CurveChannelSelection::channelChanged);
}

void CurveChannelSelection::setChannel(CurveChannel channel) {
    if (inspector_) {
        inspector_->setSelectedCurveChannel(channel); // signals through the model
        return;
    }
    // Without a model, the channel is kept here and the signal fires only on a real change.
    if (channel == channel_) return;
    channel_ = channel;
    emit channelChanged();
}

// --- Geometry and edits ---------------------------------------------------------------

CurvePoint curvePointAt(QPointF p, double w, double h) {
    // Sizes below one count as one, so the division never hits zero. Example on a 200 by 100
    // canvas: the pixel (50, 25) maps to (0.25, 0.75), and (250, -10) clamps to (1, 1).
    const double dw = w > 1 ? w : 1;
    const double dh = h > 1 ? h : 1;
    return CurvePoint(CurvePoint::clamp01(p.x() / dw), CurvePoint::clamp01(1 - p.y() / dh));
}

// The inverse of curvePointAt inside the canvas: (0.25, 0.75) on a 200 by 100 canvas gives (50,
// 25).
QPointF curveCanvasPosition(double x, double y, double w, double h) { return QPointF(w * x, h * (1 - y)); }

namespace {

bool hasArea(double w, double h) { return w > 0 && h > 0; }

} // namespace

bool addCurvePoint(ToneCurveChannel& channel, QPointF p, double w, double h) {
    // A canvas with no area turns every edit into a no-op that reports no change.
    if (!hasArea(w, h)) return false;
    const CurvePoint point = curvePointAt(p, w, h);
    // A new point within 0.02 in x of any existing one is refused: on a 200-pixel canvas, a click
    // at x = 3 px lies 0.015 from a point at x = 0 and adds nothing.
    for (const auto& existing : channel.points)
        if (std::abs(existing.x - point.x) < 0.02) return false;
    // Appended unsorted; updateCurve normalizes the channel after any edit that reports a change.
    channel.points.push_back(point);
    return true;
}

bool moveCurvePoint(ToneCurveChannel& channel, int index, CurvePoint to, double w, double h) {
    if (!hasArea(w, h)) return false;
    auto& points = channel.points;
    if (index < 0 || static_cast<std::size_t>(index) >= points.size()) return false;
    const auto i = static_cast<std::size_t>(index);
    CurvePoint moved = points[i];
    // The first and last points keep their x and move only vertically; an inner point stays at
    // least 0.01 inside its neighbours. Example: neighbours at 0.30 and 0.50 with to.x = 0.6 give
    // x = 0.49. When the neighbours are closer than 0.02, hi is raised to lo and x pins to lo.
    if (i != 0 && i + 1 != points.size()) {
        const double lo = points[i - 1].x + 0.01;
        const double hi = std::max(points[i + 1].x - 0.01, lo);
        moved.x = std::min(hi, std::max(to.x, lo));
    }
    moved.y = to.y;
    moved.decodeLossCount = 0;
    // A move that leaves the point as it was returns false, so no normalization follows.
    if (moved == points[i]) return false;
    points[i] = moved;
    return true;
}

bool deleteCurvePoint(ToneCurveChannel& channel, int index) {
    auto& points = channel.points;
    // At least two points always remain. Any index, the ends included, can be removed here, while
    // handleMenu offers removal only for inner points.
    if (points.size() < 3 || index < 0 || static_cast<std::size_t>(index) >= points.size()) return false;
    points.erase(points.begin() + index);
    return true;
}

int curveHandleAt(const std::vector<CurvePoint>& points, QPointF p, double w, double h) {
    const double r = ToneCurveEditor::hitDiameter / 2;
    // Searches from the last point back, opposite to the painting order, so where handles overlap
    // the one drawn on top wins. Distances are compared squared against hitDiameter / 2 in widget
    // pixels.
    for (int i = int(points.size()) - 1; i >= 0; --i) {
        const QPointF c = curveCanvasPosition(points[std::size_t(i)].x, points[std::size_t(i)].y, w, h);
        const QPointF d = p - c;
        if (d.x() * d.x() + d.y() * d.y() <= r * r) return i;
    }
    return -1;
}

QColor curveTint(CurveChannel channel) {
    switch (channel) {
    case CurveChannel::master:
        return QColor::fromRgbF(1, 1, 1);
    case CurveChannel::red:
        return QColor::fromRgbF(0.95f, 0.40f, 0.40f);
    case CurveChannel::green:
        return QColor::fromRgbF(0.35f, 0.85f, 0.45f);
    case CurveChannel::blue:
        return QColor::fromRgbF(0.45f, 0.58f, 1.00f);
    }
    // Reached only by a channel value outside the four named ones.
    return Qt::white;
}

QPolygonF curvePolyline(const ToneCurveChannel& channel, double w, double h) {
    // Sample k sits at x = w·k/samples, with the curve value flipped into widget y so that 0 lies
    // on the bottom edge.
    const std::vector<double> s = ToneCurveProcessor::sampledCurve(channel, ToneCurveEditor::samples);
    QPolygonF line;
    line.reserve(int(s.size()));
    for (std::size_t k = 0; k < s.size(); ++k)
        line << QPointF(w * double(k) / ToneCurveEditor::samples, h * (1 - s[k]));
    return line;
}

namespace {

// One-to-one; a value outside the enum falls back to the master histogram.
image::CurveHistogram::Channel histogramChannel(CurveChannel c) {
    switch (c) {
    case CurveChannel::master:
        return image::CurveHistogram::Channel::master;
    case CurveChannel::red:
        return image::CurveHistogram::Channel::red;
    case CurveChannel::green:
        return image::CurveHistogram::Channel::green;
    case CurveChannel::blue:
        return image::CurveHistogram::Channel::blue;
    }
    return image::CurveHistogram::Channel::master;
}

// The backdrop polygon (baseline, the bin heights joined by straight lines, baseline) is
// the area under a graph, so it is rasterised a device-pixel column at a time: full
// rows below the graph and the partial coverage of the pixel it crosses. Much cheaper
// than the painter's general polygon rasteriser with antialiasing, and the same shape.
void drawHistogram(QPainter& p, double w, double h, const image::HistogramData& data, CurveChannel which) {
    if (!hasArea(w, h)) return;
    const auto channel = histogramChannel(which);
    const auto& bins = image::CurveHistogram::bins(channel, data);
    const auto heights = image::CurveHistogram::normalizedHeights(bins, image::CurveHistogram::peak(channel, data));
    const std::size_t n = heights.size();
    // Interpolation needs at least two bins.
    if (n < 2) return;
    // A device without a ratio, or with one below 1, is painted at ratio 1.
    const double dpr = p.device() ? std::max(p.device()->devicePixelRatioF(), 1.0) : 1.0;
    const int pw = std::max(1, int(std::ceil(w * dpr)));
    const int ph = std::max(1, int(std::ceil(h * dpr)));
    QImage layer(pw, ph, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    const QColor tint = curveTint(which);
    const double alpha = 0.16;
    // Gives the tint at alpha 0.16 times coverage, with the colour premultiplied by that alpha as
    // Format_ARGB32_Premultiplied stores it.
    const auto premultiplied = [&](double coverage) {
        const double a = alpha * coverage;
        return qRgba(int(std::lround(tint.redF() * a * 255)), int(std::lround(tint.greenF() * a * 255)),
                     int(std::lround(tint.blueF() * a * 255)), int(std::lround(a * 255)));
    };
    const QRgb full = premultiplied(1);
    // Maps a device column to a fractional bin position: 256 bins on a 510-pixel layer give 255 /
    // 510 = 0.5, so column 10, sampled at its centre 10.5, reads bin 5.25, a quarter of the way
    // from heights[5] to heights[6].
    const double scaleX = double(n - 1) / (w * dpr);
    const double height = h * dpr;
    for (int x = 0; x < pw; ++x) {
        const double bin = std::min((x + 0.5) * scaleX, double(n - 1));
        // i is capped at n - 2 so heights[i + 1] stays in range; at the last bin t becomes 1 and
        // the value is heights[n - 1].
        const auto i = std::min(static_cast<std::size_t>(bin), n - 2);
        const double t = bin - double(i);
        const double value = heights[i] + (heights[i + 1] - heights[i]) * t;
        const double top = height - height * value; // the graph's y in device pixels
        // Example with top = 37.4: rows 38 down to the bottom are filled fully and row 37 gets
        // coverage 0.6. A top above the layer clamps to row 0, and a top on a whole pixel leaves
        // no partial row.
        const int firstFull = std::clamp(int(std::ceil(top)), 0, ph);
        for (int y = firstFull; y < ph; ++y) reinterpret_cast<QRgb*>(layer.scanLine(y))[x] = full;
        const int partial = firstFull - 1;
        if (partial >= 0 && partial < ph) {
            const double coverage = double(firstFull) - top;
            if (coverage > 0) reinterpret_cast<QRgb*>(layer.scanLine(partial))[x] = premultiplied(coverage);
        }
    }
    layer.setDevicePixelRatio(dpr);
    // Drawn at the layer's logical size, which rounding pw and ph up can make slightly larger than
    // w by h.
    p.drawImage(QRectF(0, 0, double(pw) / dpr, double(ph) / dpr), layer);
}

} // namespace

void paintCurveBackdrop(QPainter& p, double w, double h, CurveChannel which, const image::HistogramData* histogram,
                        bool increasedContrast) {
    // save and restore keep the pen, brush and hints from leaking into the caller's painter.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    if (histogram) drawHistogram(p, w, h, *histogram, which);

    // Increased contrast doubles the line width and raises the opacity from 0.12 to 0.45.
    QPen grid(Qt::white, increasedContrast ? 1.0 : 0.5);
    grid.setColor(QColor::fromRgbF(1, 1, 1, increasedContrast ? 0.45f : 0.12f));
    p.setPen(grid);
    p.setBrush(Qt::NoBrush);
    // Three lines each way split the canvas into quarters; the edges are not drawn.
    for (int q = 1; q <= 3; ++q) {
        p.drawLine(QPointF(w * q / 4, 0), QPointF(w * q / 4, h));
        p.drawLine(QPointF(0, h * q / 4), QPointF(w, h * q / 4));
    }

    QPen diagonal(QColor::fromRgbF(1, 1, 1, increasedContrast ? 0.38f : 0.16f), increasedContrast ? 1.0 : 0.5);
    diagonal.setCapStyle(Qt::FlatCap);
    diagonal.setJoinStyle(Qt::MiterJoin);
    diagonal.setMiterLimit(10);
    // Qt measures dashes in pen widths: 3 points on, 3 off at any width.
    const double unit = diagonal.widthF();
    diagonal.setDashPattern({3 / unit, 3 / unit});
    diagonal.setDashOffset(0);
    p.setPen(diagonal);
    // The identity diagonal, from bottom-left to top-right.
    p.drawLine(QPointF(0, h), QPointF(w, 0));
    p.restore();
}

void paintCurveLine(QPainter& p, double w, double h, const ToneCurveChannel& channel, CurveChannel which) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    QPen curve(curveTint(which), 1.6);
    curve.setJoinStyle(Qt::RoundJoin);
    curve.setCapStyle(Qt::RoundCap);
    p.setPen(curve);
    p.drawPolyline(curvePolyline(channel, w, h));
    p.restore();
}

// Paints the whole canvas without caching: backdrop first, curve over it. The widget's paintEvent
// calls the two parts separately so it can cache the backdrop.
void paintCurveCanvas(QPainter& p, double w, double h, const ToneCurveChannel& channel, CurveChannel which,
                      const image::HistogramData* histogram, bool increasedContrast) {
    paintCurveBackdrop(p, w, h, which, histogram, increasedContrast);
    paintCurveLine(p, w, h, channel, which);
}

void paintCurveHandles(QPainter& p, double w, double h, const std::vector<CurvePoint>& points, CurveChannel which) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(curveTint(which));
    p.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.65f), 1));
    const double r = ToneCurveEditor::handleDiameter / 2;
    // Handles are drawn in point order, so later points cover earlier ones, matching the reverse
    // search in curveHandleAt.
    for (const auto& point : points) p.drawEllipse(curveCanvasPosition(point.x, point.y, w, h), r, r);
    p.restore();
}

// --- The widget ----------------------------------------------------------------------

ToneCurveEditor::ToneCurveEditor(InspectorModel& editor, CurveChannelSelection& selection,
                                 CurveBackdropModel& backdrop, RenderOutputModel& renderOutput, QWidget* parent)
    : QWidget(parent), editor_(editor), selection_(selection), backdrop_(backdrop), renderOutput_(renderOutput),
      hist_(std::make_unique<PreviewHistogramModel>(editor.mainQueue())) {
    setObjectName(QStringLiteral("toneCurveEditor"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Width expands; height-for-width lets the layout ask for a height that depends on the width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMinimumSize(60, 60);
    setAccessibleName(QString::fromStdString(L10n::tr("Tone curve", "Tone curve editor accessibility label")));

    const auto repaint = [this] { update(); };
    connect(&editor_, &InspectorModel::recipeChanged, this, repaint);
    connect(&editor_, &InspectorModel::selectedMaskChanged, this, repaint);
    connect(&selection_, &CurveChannelSelection::channelChanged, this, repaint);
    const auto newBackdrop = [this] {
        // Bumping the generation changes the backdrop cache key even when the histogram keeps its
        // address, so the next paint rebuilds the pixmap.
        ++backdropGeneration_;
        update();
    };
    connect(&backdrop_, &CurveBackdropModel::histogramChanged, this, newBackdrop);
    connect(hist_.get(), &PreviewHistogramModel::dataChanged, this, newBackdrop);
    connect(&renderOutput_, &RenderOutputModel::previewImageChanged, this, [this] {
        // Preview frames reach the histogram model only while the widget is shown.
        if (shown_) feedBackdrop();
    });
    connect(&AccessibilitySettings::shared(), &AccessibilitySettings::changed, this, repaint);
}

ToneCurveEditor::~ToneCurveEditor() {
    // A widget deleted while still shown gets no hide event, so the editor is told here that the
    // backdrop has left the screen.
    if (shown_) editor_.setCurveBackdropOnScreen(false);
}

const ToneCurveChannel& ToneCurveEditor::channel() const {
    // Read fresh on each call from whatever adjustments the editor currently treats as active.
    return editor_.activeAdjustments().toneCurve[selection_.channel()];
}

CurveChannel ToneCurveEditor::selectedChannel() const { return selection_.channel(); }

void ToneCurveEditor::updateCurve(const std::function<bool(ToneCurveChannel&)>& edit) {
    const CurveChannel which = selection_.channel(); // as selected at the time of the call
    // Normalization runs only when the edit reports a change.
    editor_.mutateActiveAdjustments([which, edit](GlobalAdjustments& a) {
        ToneCurveChannel& channel = a.toneCurve[which];
        if (edit(channel)) channel.normalize();
    });
}

void ToneCurveEditor::addPoint(QPointF at) {
    // The canvas size is taken now and used by the edit when it runs.
    const double w = width(), h = height();
    updateCurve([at, w, h](ToneCurveChannel& c) { return addCurvePoint(c, at, w, h); });
}

void ToneCurveEditor::movePoint(int index, QPointF to) {
    const double w = width(), h = height();
    // The target is converted to curve space here, so the edit receives a clamped unit point.
    const CurvePoint target = curvePointAt(to, w, h);
    updateCurve([index, target, w, h](ToneCurveChannel& c) { return moveCurvePoint(c, index, target, w, h); });
}

void ToneCurveEditor::deletePoint(int index) {
    updateCurve([index](ToneCurveChannel& c) { return deleteCurvePoint(c, index); });
}

std::unique_ptr<QMenu> ToneCurveEditor::handleMenu(int index) {
    auto menu = std::make_unique<QMenu>();
    const int n = int(channel().points.size());
    // Only inner points get the remove action; for an end point the menu stays empty and
    // contextMenuEvent shows nothing.
    if (index > 0 && index < n - 1) {
        QAction* remove = menu->addAction(QString::fromStdString(L10n::tr("Remove point", "Tone curve point removal")));
        remove->setObjectName(QStringLiteral("removePoint"));
        // The index is captured when the menu opens; deleteCurvePoint rejects it if the points
        // have since shrunk below it.
        connect(remove, &QAction::triggered, this, [this, index] { deletePoint(index); });
    }
    return menu;
}

const image::HistogramData* ToneCurveEditor::backdropHistogram() const {
    // The backdrop model's histogram wins when it has one; otherwise the widget's own preview
    // histogram is used, so the result is never null.
    if (const auto& h = backdrop_.histogram()) return &*h;
    return &hist_->data();
}

void ToneCurveEditor::paintEvent(QPaintEvent*) {
    PerfLog::count("ToneCurveEditor.body");
    const bool contrast = AccessibilitySettings::shared().increaseContrast();
    const double w = width(), h = height();
    const CurveChannel which = selection_.channel();
    const double dpr = devicePixelRatioF();
    // Everything behind the curve changes only with the backdrop, the channel, the size
    // and the contrast; a point drag repaints the curve and the handles over it.
    const BackdropKey key{backdropHistogram(), backdropGeneration_, which, size(), dpr, contrast};
    // The key holds the histogram's address and generation, the channel, size, device pixel ratio
    // and contrast; any difference, or no pixmap yet, rebuilds the cache.
    if (backdropCache_.isNull() || !(key == backdropKey_)) {
        backdropKey_ = key;
        backdropCache_ = QPixmap(QSize(std::max(1, int(std::ceil(w * dpr))), std::max(1, int(std::ceil(h * dpr)))));
        backdropCache_.setDevicePixelRatio(dpr);
        backdropCache_.fill(Qt::transparent);
        QPainter b(&backdropCache_);
        b.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath frame;
        // Inset by a quarter pixel so the half-pixel border stroke stays inside the pixmap's edge.
        frame.addRoundedRect(QRectF(0, 0, w, h).adjusted(0.25, 0.25, -0.25, -0.25), 8, 8);
        b.fillPath(frame, QColor::fromRgbF(0, 0, 0, 0.25f));
        paintCurveBackdrop(b, w, h, which, backdropHistogram(), contrast);
        QPen border(QColor::fromRgbF(1, 1, 1, contrast ? 0.45f : 0.12f), contrast ? 1.0 : 0.5);
        border.setMiterLimit(10);
        b.strokePath(frame, border);
        // Counts rebuilds of the cached backdrop.
        ++backdropRenders_;
    }
    QPainter p(this);
    p.drawPixmap(QPointF(0, 0), backdropCache_);
    const ToneCurveChannel& c = channel();
    paintCurveLine(p, w, h, c, which);
    lastDrawn_ = curvePolyline(c, w, h);
    paintCurveHandles(p, w, h, c.points, which);
}

void ToneCurveEditor::mousePressEvent(QMouseEvent* event) {
    // Other buttons go to the base class; the context menu arrives separately through
    // contextMenuEvent.
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPointF pos = event->position();
    // A press on a handle starts a drag of that point; a press elsewhere is held as a possible
    // click that adds a point on release.
    dragIndex_ = curveHandleAt(channel().points, pos, width(), height());
    pendingClick_.reset();
    if (dragIndex_ >= 0) {
        movePoint(dragIndex_, pos); // the point jumps to the press at once
    } else {
        pendingClick_ = pos;
    }
    event->accept();
}

void ToneCurveEditor::mouseMoveEvent(QMouseEvent* event) {
    // Moves count only while the left button is held.
    if (!(event->buttons() & Qt::LeftButton)) return;
    const QPointF pos = event->position();
    // While dragging, each move writes the point again, and moveCurvePoint's clamping keeps an
    // inner point between its neighbours.
    if (dragIndex_ >= 0) {
        movePoint(dragIndex_, pos);
    } else if (pendingClick_ && (pos - *pendingClick_).manhattanLength() >= QApplication::startDragDistance()) {
        pendingClick_.reset(); // a press that became a drag adds nothing
    }
}

void ToneCurveEditor::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The pending click is copied and cleared before addPoint, so the press state is already reset
    // when the edit's signals repaint the widget.
    const std::optional<QPointF> click = pendingClick_;
    pendingClick_.reset();
    dragIndex_ = -1;
    if (click) addPoint(*click);
}

void ToneCurveEditor::contextMenuEvent(QContextMenuEvent* event) {
    // A right click away from a handle opens nothing.
    const int index = curveHandleAt(channel().points, event->pos(), width(), height());
    if (index < 0) return;
    auto menu = handleMenu(index);
    // exec blocks until the menu closes; the menu is deleted when it leaves scope.
    if (!menu->actions().isEmpty()) menu->exec(event->globalPos());
}

void ToneCurveEditor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // watchScrollArea runs on every show, since the widget may since have been placed under a
    // different scroll view.
    shown_ = true;
    watchScrollArea();
    feedBackdrop();
    checkVisibility();
}

void ToneCurveEditor::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Ignores a hide that has no show before it.
    if (!shown_) return;
    shown_ = false;
    editor_.setCurveBackdropOnScreen(false);
    // The histogram model is handed no image, so it gets no preview frames while hidden.
    hist_->update(nullptr, false);
}

void ToneCurveEditor::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    checkVisibility();
}

void ToneCurveEditor::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    checkVisibility();
}

void ToneCurveEditor::feedBackdrop() {
    // Sends the current visibility flag to the editor and hands the preview image to hist_ only
    // while the backdrop counts as visible.
    editor_.setCurveBackdropOnScreen(backdropVisible_);
    hist_->update(backdropVisible_ ? renderOutput_.previewImage() : nullptr, false);
}

void ToneCurveEditor::watchScrollArea() {
    QAbstractScrollArea* area = nullptr;
    // Finds the nearest enclosing scroll area, if any; with none, checkVisibility treats the
    // widget as fully visible.
    for (QWidget* w = parentWidget(); w && !area; w = w->parentWidget()) area = qobject_cast<QAbstractScrollArea*>(w);
    QWidget* viewport = area ? area->viewport() : nullptr;
    // Same viewport as before: nothing to rewire.
    if (viewport == watchedViewport_) return;
    if (watchedViewport_) watchedViewport_->removeEventFilter(this);
    watchedViewport_ = viewport;
    if (!area) return;
    // UniqueConnection keeps repeated shows from connecting the same scroll bar twice.
    connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, &ToneCurveEditor::checkVisibility,
            Qt::UniqueConnection);
    connect(area->horizontalScrollBar(), &QScrollBar::valueChanged, this, &ToneCurveEditor::checkVisibility,
            Qt::UniqueConnection);
    // The scroll view getting taller or shorter changes what is visible as well.
    viewport->installEventFilter(this);
}

bool ToneCurveEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedViewport_ && event->type() == QEvent::Resize) checkVisibility();
    // The event is only observed, then handled as usual.
    return QWidget::eventFilter(watched, event);
}

void ToneCurveEditor::checkVisibility() {
    if (!shown_) return;
    bool visible = true;
    if (watchedViewport_) {
        // Compares the part of this widget inside the viewport with its whole area, each side at
        // least 1. Example: a 200 by 200 editor with a 200 by 3 strip in view shows 1.5% and
        // counts as visible; a 200 by 1 strip is 0.5% and does not.
        const QRect mine(mapTo(watchedViewport_, QPoint(0, 0)), size());
        const QRect seen = mine.intersected(watchedViewport_->rect());
        const double area = double(std::max(width(), 1)) * double(std::max(height(), 1));
        const double seenArea = seen.isEmpty() ? 0.0 : double(seen.width()) * double(seen.height());
        visible = seenArea / area >= 0.01;
    }
    // The editor and histogram are told only when visibility flips, not on every scroll step.
    if (visible == backdropVisible_) return;
    backdropVisible_ = visible;
    feedBackdrop();
}

} // namespace vesk
