#pragma once
// A plain widget painted as a chrome surface (rounded rectangle or capsule) that follows
// the reduce-transparency and increased-contrast settings.
//
// The surface's fill is drawn once per size, density and look into a picture that each
// paint copies: the rails are repainted whenever what is under them changes (every
// preview frame of a drag shows through them), and filling the antialiased shape each
// time cost more than copying it.

#include <QPixmap>
#include <QWidget>

#include "App/Design/Chrome.h"

namespace vesk {

// Whether `topLeft`, in `widget`'s coordinates, falls on a whole device pixel of the
// window it is painted into: only there is a kept picture copied exactly as drawing it
// there would come out (elsewhere the copy is resampled).
bool onDevicePixelGrid(const QWidget& widget, QPointF topLeft);

class ChromePanel : public QWidget {
    Q_OBJECT
public:
    explicit ChromePanel(ChromeSurfaceShape shape, QWidget* parent = nullptr);

    // Fills drawn so far (a repaint at the same size and look draws none).
    int surfaceBuilds() const { return builds_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ChromeSurfaceShape shape_;
    QPixmap surface_;
    ChromeSurfaceLook surfaceLook_;
    int builds_ = 0;
};

} // namespace vesk
