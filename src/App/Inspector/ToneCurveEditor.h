#pragma once
// The square tone-curve canvas: the selected channel of the edit target's curve over a
// histogram backdrop, a quarter grid and the dashed identity diagonal, with a handle
// per point. A click adds a point, a handle drag moves one, a handle's context menu
// removes an inner one. Every change is one edit of the target's curve, normalised and
// committed at once; a drag's many commits merge into one undo step in the recipe
// editor, so the canvas has no drag phases of its own.
//
// The curve is drawn from the develop engine's own sampling, so what is drawn is what
// renders. The backdrop is the coordinator's curve histogram when there is one, else a
// debounced histogram of the rendered preview that the canvas keeps itself. The canvas
// tells the editor whether at least 1 % of it is visible inside the inspector's scroll
// view, so the backdrop is only computed while someone can see it.
//
// Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QPixmap>
#include <QPolygonF>
#include <QWidget>

#include "Editor/Models/InspectorModel.h"
#include "Engine/Recipe/ToneCurveAdjustments.h"
#include "Platform/Image/Histogram.h"

class QMenu;
class QPainter;
class QScrollBar;

namespace vesk {

class CurveBackdropModel;
class InspectorModel;
class PreviewHistogramModel;
class RenderOutputModel;

using CurveChannel = ToneCurveAdjustments::Channel;

// The channel the curve section shows and edits; master until changed. Not part of the
// recipe; channelChanged only on a real change. Over the inspector's model the channel
// is the editor's adjustment router's, so it survives the section; without one it is
// kept here.
class CurveChannelSelection : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    explicit CurveChannelSelection(InspectorModel& inspector, QObject* parent = nullptr);
    CurveChannel channel() const { return inspector_ ? inspector_->selectedCurveChannel() : channel_; }
    void setChannel(CurveChannel channel);

signals:
    void channelChanged();

private:
    InspectorModel* inspector_ = nullptr;
    CurveChannel channel_ = CurveChannel::master;
};

// --- Curve geometry and edits: plain functions on one channel ----------------------

// The point under canvas position `p` of a w × h canvas (y grows downwards); a side of
// 1 or less maps as if it were 1.
CurvePoint curvePointAt(QPointF p, double w, double h);
// Where curve point (x, y) sits on a w × h canvas.
QPointF curveCanvasPosition(double x, double y, double w, double h);

// Appends the point under `p` unless an existing point lies within 0.02 in x or the
// canvas has no area. True when something was appended (normalising sorts it in).
bool addCurvePoint(ToneCurveChannel& channel, QPointF p, double w, double h);
// Moves point `index` to `to`: end points keep their x; an inner point stays 0.01 from
// its neighbours. Nothing for an index out of range or a canvas without area.
bool moveCurvePoint(ToneCurveChannel& channel, int index, CurvePoint to, double w, double h);
// Removes point `index` of a channel of at least three points; nothing otherwise.
bool deleteCurvePoint(ToneCurveChannel& channel, int index);

// The handle whose 22-point hit circle holds `p`, the highest index first; -1 for none.
int curveHandleAt(const std::vector<CurvePoint>& points, QPointF p, double w, double h);

// The channel's tint for the curve, handles and histogram.
QColor curveTint(CurveChannel channel);

// The curve as drawn: 97 engine samples of the channel on a w × h canvas.
QPolygonF curvePolyline(const ToneCurveChannel& channel, double w, double h);

// What lies behind the curve: the histogram of the channel, the quarter grid and the
// dashed diagonal. Draws no histogram when `histogram` is absent, the canvas has no
// area, or the channel has fewer than two bins.
void paintCurveBackdrop(QPainter& p, double w, double h, CurveChannel which, const image::HistogramData* histogram,
                        bool increasedContrast);
// The curve itself (curvePolyline) in the channel's tint.
void paintCurveLine(QPainter& p, double w, double h, const ToneCurveChannel& channel, CurveChannel which);
// Backdrop and curve: everything of the canvas but the handles, on a w × h canvas at
// the painter's origin.
void paintCurveCanvas(QPainter& p, double w, double h, const ToneCurveChannel& channel, CurveChannel which,
                      const image::HistogramData* histogram, bool increasedContrast);
// The handles of `points`, the higher index above.
void paintCurveHandles(QPainter& p, double w, double h, const std::vector<CurvePoint>& points, CurveChannel which);

class ToneCurveEditor : public QWidget {
    Q_OBJECT
public:
    static constexpr double handleDiameter = 9;
    static constexpr double hitDiameter = 22;
    static constexpr int samples = 96;

    ToneCurveEditor(InspectorModel& editor, CurveChannelSelection& selection, CurveBackdropModel& backdrop,
                    RenderOutputModel& renderOutput, QWidget* parent = nullptr);
    ~ToneCurveEditor() override;

    // The selected channel of the edit target, as stored.
    const ToneCurveChannel& channel() const;
    CurveChannel selectedChannel() const;

    // The three edits, each one routed write of the selected channel (canvas coordinates
    // of this widget's current size).
    void addPoint(QPointF at);
    void movePoint(int index, QPointF to);
    void deletePoint(int index);

    // The context menu of handle `index`: no items for the end points, "Remove point"
    // for an inner one.
    std::unique_ptr<QMenu> handleMenu(int index);

    // Whether at least 1 % of the canvas was visible at the last check.
    bool backdropVisible() const { return backdropVisible_; }
    // The histogram drawn behind the curve: the coordinator's, else the fallback's.
    const image::HistogramData* backdropHistogram() const;
    PreviewHistogramModel& fallbackHistogram() { return *hist_; }
    // The polyline of the last paint, in canvas coordinates.
    const QPolygonF& lastDrawnCurve() const { return lastDrawn_; }
    // How many times the picture behind the curve was drawn.
    int backdropRenders() const { return backdropRenders_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width; }
    QSize sizeHint() const override { return QSize(272, 272); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateCurve(const std::function<bool(ToneCurveChannel&)>& edit);
    void feedBackdrop();
    void checkVisibility();
    void watchScrollArea();

    InspectorModel& editor_;
    CurveChannelSelection& selection_;
    CurveBackdropModel& backdrop_;
    RenderOutputModel& renderOutput_;
    std::unique_ptr<PreviewHistogramModel> hist_;
    bool backdropVisible_ = true;
    bool shown_ = false;
    int dragIndex_ = -1;
    std::optional<QPointF> pendingClick_;
    QPolygonF lastDrawn_;
    QWidget* watchedViewport_ = nullptr;

    struct BackdropKey {
        const image::HistogramData* histogram = nullptr;
        std::uint64_t generation = 0;
        CurveChannel channel = CurveChannel::master;
        QSize size;
        double dpr = 0;
        bool contrast = false;
        bool operator==(const BackdropKey&) const = default;
    };
    QPixmap backdropCache_;
    BackdropKey backdropKey_;
    std::uint64_t backdropGeneration_ = 0;
    int backdropRenders_ = 0;
};

} // namespace vesk
