#pragma once
// One tonal zone of three-way colour grading: a caption, a hue and saturation disc with
// a knob, and a luminance slider. It knows nothing of recipes: it reads and writes
// three numbers through the bindings its owner gives it, each write a separate call.
//
// Hue is in degrees, 0 (red) at three o'clock, growing counter-clockwise on screen;
// saturation is the knob's distance from the centre as a fraction of the radius. A
// press or drag anywhere in the disc's square sets hue and then saturation from the
// pointer (no dead zone, no snapping); a double click returns both to 0.
//
// The disc depends only on its size and the contrast setting, so it is drawn once per
// size and contrast into a cached picture; moving the knob repaints the knob alone.
// Main thread only.

#include <functional>

#include <QPixmap>
#include <QWidget>

class QLabel;

namespace vesk {

class DevelopSlider;

struct WheelBinding {
    std::function<double()> get;
    std::function<void(double)> set;
};

// Disc geometry of a square of `size`: centre and radius max(min side × 0.5 − 2, 1).
double wheelRadius(QSizeF size);
// Hue and saturation under the pointer at `p` in the square's coordinates.
struct WheelValue {
    double hue = 0;
    double saturation = 0;
};
WheelValue wheelValueAt(QPointF p, QSizeF size);
// Where the knob's centre sits for `hue` and `saturation`.
QPointF wheelKnobCentre(double hue, double saturation, QSizeF size);

// The disc alone, at `size` points and `dpr`: 72 wedges of the hue circle under a white
// centre, and the ring (white 0.12 and 1 point, or 0.45 and 1.5 points with increased
// contrast).
QPixmap renderWheelDisc(QSizeF size, double dpr, bool increasedContrast);

class ColorWheelDisc;

class ColorWheel : public QWidget {
    Q_OBJECT
public:
    ColorWheel(const QString& label, WheelBinding hue, WheelBinding saturation, WheelBinding luminance,
               QWidget* parent = nullptr);

    // Reads the bindings again and moves the knob and slider where they changed.
    void refresh();

    ColorWheelDisc* disc() const { return disc_; }
    DevelopSlider* luminanceSlider() const { return slider_; }
    QLabel* caption() const { return caption_; }

private:
    WheelBinding luminance_;
    QLabel* caption_ = nullptr;
    ColorWheelDisc* disc_ = nullptr;
    DevelopSlider* slider_ = nullptr;
};

// The square disc area with its knob; receives the presses and drags.
class ColorWheelDisc : public QWidget {
    Q_OBJECT
public:
    ColorWheelDisc(const QString& label, WheelBinding hue, WheelBinding saturation, QWidget* parent = nullptr);

    // How many times the disc picture was drawn (not the knob).
    int discRenders() const { return discRenders_; }
    // Repaints when the bound values moved since the last paint.
    void refresh();
    QPointF knobCentre() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width; }
    QSize sizeHint() const override { return QSize(80, 80); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void writeFrom(QPointF p);
    void describe();
    QSizeF square() const;

    QString label_;
    WheelBinding hue_;
    WheelBinding saturation_;
    QPixmap disc_;
    QSize discSize_;
    double discDpr_ = 0;
    bool discContrast_ = false;
    int discRenders_ = 0;
    double shownHue_ = 0;
    double shownSaturation_ = 0;
};

} // namespace vesk
