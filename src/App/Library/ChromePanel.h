#pragma once
// A plain widget painted as a chrome surface (rounded rectangle or capsule) that follows
// the reduce-transparency and increased-contrast settings.
//
// The surface's fill is drawn once per size, density and look into a picture that each
// paint copies: the rails are repainted whenever what is under them changes (every
// preview frame of a drag shows through them), and filling the antialiased shape each
// time cost more than copying it.

#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QStyle>
#include <QToolButton>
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

// A tool button of the see-through chrome (the bars' icon buttons). It is repainted
// whenever what is under it changes, like the rails. While its look is one layer (the
// icon alone: neither checked, pressed, hovered nor focused) each paint copies a picture
// of that look, made once per look, size and density, where the button lands on whole
// device pixels: one layer drawn onto a clear picture and the picture drawn in its place
// give the same pixels as drawing the layer there. Any other look is painted as a tool
// button paints it (a background under the icon would blend twice in a picture). Its
// style sheet must therefore give the plain look no background of its own.
class ChromeToolButton : public QToolButton {
    Q_OBJECT
public:
    explicit ChromeToolButton(QWidget* parent = nullptr);

    // Pictures made so far (a repaint in the same look makes none).
    int lookBuilds() const { return builds_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Look {
        QStyle::State state;
        qint64 icon = 0;
        QSize iconSize;
        QString text;
        QFont font;
        qint64 palette = 0;
        Qt::ToolButtonStyle style = Qt::ToolButtonIconOnly;
        QSize size;
        qreal dpr = 0;
        bool operator==(const Look&) const = default;
    };
    struct IconAsked {
        qint64 icon = 0;
        QIcon::Mode mode = QIcon::Normal;
        QSize size;
        qreal dpr = 0;
        bool operator==(const IconAsked&) const = default;
    };
    QPixmap picture_;
    Look pictureLook_;
    IconAsked iconAsked_;
    qint64 iconPicture_ = 0; // the icon's picture for the look last asked
    int builds_ = 0;
};

} // namespace vesk
