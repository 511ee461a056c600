#pragma once
// The editor's visual constants: every view takes its shared colours, corner radii,
// insets and rail widths from here, so nothing else hard-codes a colour or a size.
//
// Lengths are in points, which are Qt's device-independent (logical) pixels. The chrome
// is dark and floats over the photo, so most colours are white at a reduced opacity.
// Colours are gamma-encoded sRGB.

#include <QColor>
#include <QMarginsF>

namespace vesk {

// Edge insets in reading order of a left-to-right layout: leading is left.
struct EdgeInsets {
    double top = 0;
    double leading = 0;
    double bottom = 0;
    double trailing = 0;

    QMarginsF toMargins() const { return QMarginsF(leading, top, trailing, bottom); }
    friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

struct Theme {
    Theme() = delete;

    // Colours. Each is made once, on first use (safe from any thread), then shared.
    static const QColor& accent();    // warm amber: primary accent, slider fill at or above the anchor
    static const QColor& accentNeg(); // teal: slider fill below the anchor
    static const QColor& title();     // white 0.92
    static const QColor& label();     // white 0.82
    static const QColor& value();     // white 0.58
    static const QColor& caption();   // white 0.48
    static const QColor& panelBG();   // opaque near-black of opaque chrome and the backdrop
    static const QColor& surface();   // white 0.045, the faint fill of cards

    // White at `opacity`; the chrome's tones and borders are built from it.
    static QColor white(double opacity);

    struct Radius {
        Radius() = delete;
        static constexpr double chrome = 16;
        static constexpr double card = 12;
        static constexpr double control = 8;
        static constexpr double thumbnail = 9;
        static constexpr double badge = 6;
    };

    struct Inset {
        Inset() = delete;
        static constexpr double railOuter = 8;      // around the row of side rails
        static constexpr double rail = 14;          // inside a rail
        static constexpr double railBottom = 28;    // below the rails
        static constexpr double windowButtons = 28; // above the filmstrip, under the window buttons
        static constexpr double overlay = 12;       // canvas overlays from the canvas edges
        static constexpr double overlayGap = 8;     // between a rail and the canvas overlays
    };

    struct Rail {
        Rail() = delete;
        static constexpr double filmstrip = 168; // leading rail
        static constexpr double inspector = 300; // trailing rail

        // Where canvas overlays may go for the current rail visibility. Fixed numbers on
        // purpose: 184 = filmstrip + railOuter + overlayGap and 316 the same for the
        // inspector, so a later change of a rail width does not move the overlays.
        static constexpr EdgeInsets overlayInsets(bool showsFilmstrip, bool showsInspector) {
            return EdgeInsets{12, showsFilmstrip ? 184.0 : 12.0, 20, showsInspector ? 316.0 : 12.0};
        }
    };
};

} // namespace vesk
