#pragma once
// The editor's own horizontal slider for continuous develop values: a thin track with
// a small knob, filled from an anchor to the knob (from zero when the range spans it,
// with a zero detent), in the accent colour at or above the anchor and the second
// accent below it. It takes keyboard focus with its own ring and steps by 1 % or, with
// Shift, 10 % of the range with the arrow keys. Like a QAbstractSlider it signals the
// press, every move and the release of a pointer drag, so a drag can count as one
// adjustment, and every value it writes.
//
// The mouse wheel edits it only while it has keyboard focus (one step per notch, as
// the arrow keys); otherwise the wheel scrolls the panel it sits in, so scrolling past
// a slider never changes a value. The platform's plain sliders some sections use get
// the same rule from passWheelUnlessFocused.
//
// It draws no text and has no reset gesture: the hosting row owns both. `label` is its
// name for assistive technologies only.

#include <QString>
#include <QWidget>

class QAbstractSlider;

#include <optional>

namespace vesk {

class DevelopSlider : public QWidget {
    Q_OBJECT
public:
    static constexpr double trackH = 3; // track and fill thickness
    static constexpr double knob = 14;  // knob diameter and track frame height
    // Room around the track frame for the focus ring, which lies 3 points outside it.
    static constexpr double ringOutset = 3;

    DevelopSlider(double value, double lower, double upper, const QString& label, QWidget* parent = nullptr);
    ~DevelopSlider() override;

    double value() const { return value_; }
    // The owner's value; writes nothing back. Values outside the range are kept and
    // drawn at the end of the track.
    void setValue(double value);

    double lower() const { return lower_; }
    double upper() const { return upper_; }
    // An upper bound below `lower` is taken as `lower`.
    void setRange(double lower, double upper);

    QString label() const { return label_; }
    void setLabel(const QString& label);

    // Whether a pointer drag runs (between sliderPressed and sliderReleased).
    bool isSliderDown() const { return dragging_; }

    // The track frame (knob high) inside the widget; pointer x is measured from its left.
    QRectF trackFrame() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Track geometry for a track frame `width` wide.
    struct Layout {
        double span = 0;        // upper - lower, at least 1e-9
        bool hasDetent = false; // lower < 0 < upper
        double anchor = 0;      // 0 with a detent, else lower
        double usable = 0;      // width - knob, at least 1
        double valueX = 0;      // knob centre
        double anchorX = 0;
        double fillStart = 0;
        double fillEnd = 0;
        bool belowAnchor = false; // the unclamped value is below the anchor
    };
    static Layout layout(double value, double lower, double upper, double width);

    // The value a pointer at track x sets: the knob centre follows the pointer.
    static double valueAtTrackX(double x, double lower, double upper, double width);

    // One keyboard step: value ± (upper - lower) × (0.1 coarse, else 0.01), clamped.
    static double keyboardStepped(double value, int direction, double lower, double upper, bool coarse);

signals:
    // The binding's setter: every pointer change, keyboard step and accessibility
    // action writes through here, also when the value stays the same.
    void valueWritten(double value);
    // A pointer drag began (the press already wrote its value).
    void sliderPressed();
    // The pointer moved during a drag and wrote `value`.
    void sliderMoved(double value);
    // The drag ended: the button went up, or the slider was hidden mid-drag. Keyboard
    // steps never press or release. Deleting a visible window hides its children from
    // Qt's base destructor, after the window's own members are gone: a receiver among
    // them disconnects first, or the window is hidden before it is deleted.
    void sliderReleased();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    friend class DevelopSliderAccessible;
    void write(double value);
    // Writes the value under the pointer and returns it.
    double dragTo(double widgetX);
    void endDrag();

    double value_ = 0;
    double lower_ = 0;
    double upper_ = 1;
    QString label_;
    bool dragging_ = false;
    int wheelRemainder_ = 0; // eighths of a degree short of a whole notch
};

// Whether a slider takes the mouse wheel: only while it has keyboard focus.
inline bool sliderTakesWheel(const QWidget& slider) { return slider.hasFocus(); }

// Gives a platform slider the develop sliders' wheel rule: a wheel turn over it without
// keyboard focus goes on to the panel under it, and the wheel never gives it focus.
void passWheelUnlessFocused(QAbstractSlider* slider);

// Whether a develop slider has keyboard focus: true while one has it (in `window` when
// given), absent otherwise. Arrow-key commands yield to the slider while it is true;
// QApplication::focusChanged says when to read it again.
std::optional<bool> developSliderFocused(const QWidget* window = nullptr);

} // namespace vesk
