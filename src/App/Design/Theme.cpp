/*
 * Defines the theme's shared colours as function-local statics built from two helpers: `rgb` for
 * fully opaque colours and `white` for white at a given opacity. Each accessor returns a reference
 * to one colour object that lasts for the whole program.
 */
#include "App/Design/Theme.h"

namespace vesk {

namespace {

// Converts the doubles to float for `QColor::fromRgbF`; the alpha is always 1.
QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b), 1.0f); }

} // namespace

// Function-local statics: made once on first use, thread-safe by the language.
const QColor& Theme::accent() {
    static const QColor c = rgb(0.961, 0.651, 0.137);
    return c;
}

const QColor& Theme::accentNeg() {
    static const QColor c = rgb(0.247, 0.714, 0.659);
    return c;
}

const QColor& Theme::title() {
    static const QColor c = white(0.92);
    return c;
}

const QColor& Theme::label() {
    static const QColor c = white(0.82);
    return c;
}

const QColor& Theme::value() {
    static const QColor c = white(0.58);
    return c;
}

const QColor& Theme::caption() {
    static const QColor c = white(0.48);
    return c;
}

const QColor& Theme::panelBG() {
    static const QColor c = rgb(0.055, 0.05, 0.043);
    return c;
}

const QColor& Theme::surface() {
    static const QColor c = white(0.045);
    return c;
}

// Unlike the accessors above, this builds a new colour on every call and passes `opacity` through
// unchanged.
QColor Theme::white(double opacity) { return QColor::fromRgbF(1.0f, 1.0f, 1.0f, float(opacity)); }

} // namespace vesk
