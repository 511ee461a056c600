#include "Engine/Export/Watermark.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "Platform/Image/PixelBuffer.h"
#include "Platform/Text/TextLine.h"

namespace vesk {

namespace {

// White space and line breaks: the Unicode space separators, tab to carriage return,
// U+0085, U+2028 and U+2029.
bool isSpaceOrNewline(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at byte i and its length; an invalid byte is itself (not a
// space).
std::pair<char32_t, std::size_t> decodeAt(std::string_view s, std::size_t i) {
    const auto b = std::uint8_t(s[i]);
    // The lead byte gives the sequence length: 0xC3 gives 2, and C3 A9 decodes to (0x03 << 6) |
    // 0x29 = U+00E9. A stray continuation byte or 0xF8 and above gives 0.
    const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    // An invalid or cut-short sequence yields U+FFFD over one byte, so a scan always advances and
    // keeps that byte as visible text.
    if (n == 0 || i + n > s.size()) return {0xFFFD, 1};
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        const auto cb = std::uint8_t(s[i + k]);
        if ((cb & 0xC0) != 0x80) return {0xFFFD, 1};
        c = (c << 6) | (cb & 0x3F);
    }
    return {c, n};
}

// Trims Unicode white space from both ends. "  a b  " gives "a b", and a string of only spaces
// gives "".
std::string trimmed(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        auto [c, n] = decodeAt(s, begin);
        if (!isSpaceOrNewline(c)) break;
        begin += n;
    }
    // From the back: find the last code point that is not a space.
    std::size_t end = begin, i = begin;
    // `end` trails the byte after the last visible code point, so trailing spaces never extend it.
    while (i < s.size()) {
        auto [c, n] = decodeAt(s, i);
        i += n;
        if (!isSpaceOrNewline(c)) end = i;
    }
    return std::string(s.substr(begin, end - begin));
}

bool positiveFinite(double v) { return std::isfinite(v) && v > 0; }

double shorterSide(WatermarkSize s) { return std::min(s.width, s.height); }

} // namespace

// These strings are what toJson stores and what watermarkPositionFromRaw matches, so renaming one
// orphans saved settings.
std::string_view rawValue(WatermarkPosition p) {
    switch (p) {
    case WatermarkPosition::topLeft:
        return "topLeft";
    case WatermarkPosition::topCenter:
        return "topCenter";
    case WatermarkPosition::topRight:
        return "topRight";
    case WatermarkPosition::bottomLeft:
        return "bottomLeft";
    case WatermarkPosition::bottomCenter:
        return "bottomCenter";
    case WatermarkPosition::bottomRight:
        return "bottomRight";
    }
    // A value outside the enumerators falls back to bottomRight, like an unknown stored position.
    return "bottomRight";
}

std::string_view titleKey(WatermarkPosition p) {
    switch (p) {
    case WatermarkPosition::topLeft:
        return "Top Left";
    case WatermarkPosition::topCenter:
        return "Top Center";
    case WatermarkPosition::topRight:
        return "Top Right";
    case WatermarkPosition::bottomLeft:
        return "Bottom Left";
    case WatermarkPosition::bottomCenter:
        return "Bottom Center";
    case WatermarkPosition::bottomRight:
        return "Bottom Right";
    }
    return "Bottom Right";
}

// Matching is exact and case-sensitive. Any other string gives nothing.
std::optional<WatermarkPosition> watermarkPositionFromRaw(std::string_view raw) {
    for (WatermarkPosition p : kWatermarkPositions)
        if (rawValue(p) == raw) return p;
    return std::nullopt;
}

WatermarkSpec WatermarkSpec::make(bool enabled, std::string text, double opacity, WatermarkPosition position,
                                  bool useExifCopyright) {
    // A non-finite opacity becomes 0.45, and a finite one is clamped to 0...1.
    const double o = std::isfinite(opacity) ? std::clamp(opacity, 0.0, 1.0) : 0.45;
    return {enabled, std::move(text), o, position, useExifCopyright};
}

// Unlike `make`, a non-finite opacity reads as 0 here.
double WatermarkSpec::clampedOpacity() const { return std::isfinite(opacity) ? std::clamp(opacity, 0.0, 1.0) : 0.0; }

std::string WatermarkSpec::resolvedText(const std::optional<std::string>& copyright) const {
    std::string source = useExifCopyright ? copyright.value_or(std::string()) : text;
    std::replace(source.begin(), source.end(), '\n', ' ');
    return trimmed(source);
}

bool WatermarkSpec::isEffective(const std::optional<std::string>& copyright) const {
    // Opacity above 1 still counts as effective; `apply` caps it at 1.
    return enabled && std::isfinite(opacity) && opacity > 0 && !resolvedText(copyright).empty();
}

std::optional<std::string> WatermarkSpec::copyrightNotice(const std::optional<imageio::ImageMetadata>& properties) {
    if (!properties) return std::nullopt;
    for (const auto& [dictionary, key] : {std::pair{&properties->tiff, "Exif.Image.Copyright"},
                                          std::pair{&properties->iptc, "Iptc.Application2.Copyright"}}) {
        if (const imageio::MetadataValue* v = imageio::findEntry(*dictionary, key))
            if (auto s = v->asText()) {
                std::string t = trimmed(*s);
                if (!t.empty()) return t;
            }
    }
    return std::nullopt;
}

json::Value WatermarkSpec::toJson() const {
    json::Value v = json::Value::object();
    v["enabled"] = enabled;
    v["text"] = text;
    v["opacity"] = opacity;
    v["position"] = std::string(rawValue(position));
    v["useExifCopyright"] = useExifCopyright;
    return v;
}

Expected<WatermarkSpec, Error> WatermarkSpec::fromJson(const json::Value& v) {
    if (!v.is_object()) return unexpected(makeError(ErrorCode::jsonWrongType, "a watermark must be a JSON object"));
    // Fields start from off(), so a missing or wrongly typed field keeps off()'s value rather than
    // failing the whole object.
    WatermarkSpec s = off();
    if (auto it = v.find("enabled"); it != v.end() && it->is_boolean()) s.enabled = it->get<bool>();
    if (auto it = v.find("text"); it != v.end() && it->is_string()) s.text = it->get<std::string>();
    if (auto it = v.find("opacity"); it != v.end() && it->is_number()) {
        const double o = it->get<double>();
        // The opacity is kept unclamped here; `make`, clampedOpacity and `apply` each bound it
        // where used.
        s.opacity = std::isfinite(o) ? o : 0.45;
    }
    if (auto it = v.find("position"); it != v.end() && it->is_string())
        s.position = watermarkPositionFromRaw(it->get<std::string>()).value_or(WatermarkPosition::bottomRight);
    if (auto it = v.find("useExifCopyright"); it != v.end() && it->is_boolean()) s.useExifCopyright = it->get<bool>();
    return s;
}

namespace WatermarkLayout {

// An image with no positive finite side has inset 0.
double inset(WatermarkSize image) {
    const double s = shorterSide(image);
    return positiveFinite(s) ? insetFraction * s : 0;
}

double fontSize(WatermarkSize image, double fraction) {
    const double s = shorterSide(image);
    // The floor also applies when the fraction or image is unusable, so a font size is always
    // positive.
    if (!positiveFinite(s) || !positiveFinite(fraction)) return minFontSizeFloor;
    return std::max(fraction * s, minFontSizeFloor);
}

double preferredFontSize(WatermarkSize image) { return fontSize(image, fontSizeFraction); }
double minimumFontSize(WatermarkSize image) { return fontSize(image, minFontSizeFraction); }

double maxTextWidth(WatermarkSize image) {
    // The width left between the left and right insets, never below 0.
    const double w = image.width - 2 * inset(image);
    return std::isfinite(w) && w > 0 ? w : 0;
}

WatermarkRect rect(WatermarkSize text, WatermarkSize image, WatermarkPosition position) {
    for (double v : {text.width, text.height, image.width, image.height})
        if (!std::isfinite(v)) return {};
    // Any non-finite size, a non-positive image side or a negative text side gives an empty
    // rectangle, which `apply` treats as nothing to draw.
    if (!(image.width > 0) || !(image.height > 0) || text.width < 0 || text.height < 0) return {};
    const double e = insetFraction * shorterSide(image);
    // The inset area: with an inset of 24, a 1000 × 600 image leaves 952 × 552. The text box is
    // cut to fit inside it.
    const double safeW = std::max(0.0, image.width - 2 * e), safeH = std::max(0.0, image.height - 2 * e);
    const double w = std::min(safeW, text.width), h = std::min(safeH, text.height);
    double x = e, y = e;
    switch (position) {
    case WatermarkPosition::topLeft:
    case WatermarkPosition::bottomLeft:
        x = e;
        break;
    case WatermarkPosition::topCenter:
    case WatermarkPosition::bottomCenter:
        x = e + safeW / 2 - w / 2;
        break;
    case WatermarkPosition::topRight:
    case WatermarkPosition::bottomRight:
        // Right-aligned: a 300-wide box in that area sits at x = 24 + 952 − 300 = 676.
        x = e + safeW - w;
        break;
    }
    switch (position) {
    case WatermarkPosition::topLeft:
    case WatermarkPosition::topCenter:
    case WatermarkPosition::topRight:
        y = e;
        break;
    default:
        // Every bottom position aligns the box's lower edge with the inset area's lower edge. y
        // runs downward from the image's top edge.
        y = e + safeH - h;
        break;
    }
    return {x, y, w, h};
}

} // namespace WatermarkLayout

namespace WatermarkOverlay {

namespace {

struct Measured {
    double width = 0, height = 0;
};

std::optional<Measured> measure(std::string_view text, double size) {
    auto m = text::measureLine(text, size);
    if (!m) return std::nullopt;
    // Both sides are rounded up to whole pixels. The height is the full line height, ascent plus
    // descent plus leading.
    return Measured{std::ceil(m->width), std::ceil(m->ascent + m->descent + m->leading)};
}

} // namespace

Fit fit(std::string_view fullText, WatermarkSize imageSize) {
    const double maxWidth = WatermarkLayout::maxTextWidth(imageSize);
    double size = WatermarkLayout::preferredFontSize(imageSize);
    const double minimum = WatermarkLayout::minimumFontSize(imageSize);
    // With no room or no text, the box is 0 × 0, so `apply` draws nothing.
    if (!(maxWidth > 0) || fullText.empty()) return {size, {0, 0}, false};
    // An untrusted text may be far longer than any line can show, or full of characters
    // that draw nothing: only what could still be seen at the smallest size (and a
    // margin beyond it) is laid out, at most once per size step. A text of nothing but
    // such characters is empty.
    const std::string text = text::boundedLine(fullText, minimum, maxWidth);
    if (text.empty()) return {size, {0, 0}, false};
    // The loop steps down half a point while the line is too wide and the size is more than a
    // quarter point above the minimum. From 24 with minimum 12, it stops at 12 at the latest.
    while (minimum + 0.25 < size) {
        const auto m = measure(text, size);
        // A failed measurement returns an empty box, which makes `apply` leave the image
        // unchanged.
        if (!m) return {WatermarkLayout::preferredFontSize(imageSize), {0, 0}, false};
        if (!(m->width > maxWidth)) break;
        size -= 0.5;
    }
    const double fontSize = std::max(size, minimum);
    const auto m = measure(text, fontSize);
    if (!m) return {WatermarkLayout::preferredFontSize(imageSize), {0, 0}, false};
    // The box is at least 1 × 1 and no wider than the room. `truncated` is set only when the line
    // overflows by more than half a point, even at the minimum size.
    return {
        fontSize, {std::max(1.0, std::min(maxWidth, m->width)), std::max(1.0, m->height)}, maxWidth + 0.5 < m->width};
}

image::Image apply(const WatermarkSpec& spec, const image::Image& image, const std::optional<std::string>& copyright) {
    if (!spec.isEffective(copyright)) return image;
    const image::Rect& e = image.extent();
    if (e.isNull() || e.isInfinite() || e.width < 1 || e.height < 1) return image;
    const std::string text = spec.resolvedText(copyright);
    const WatermarkSize imageSize{e.width, e.height};
    const Fit f = fit(text, imageSize);
    // `fit` reports a failed or impossible layout as a box below one pixel.
    if (f.size.width < 1 || f.size.height < 1) return image;
    const WatermarkRect box = WatermarkLayout::rect(f.size, imageSize, spec.position);
    if (box.width < 1 || box.height < 1) return image;
    const double alpha = std::min(spec.opacity, 1.0);
    const int bw = int(std::ceil(box.width)), bh = int(std::ceil(box.height));
    if (bw < 1 || bh < 1) return image;

    // The line is bounded again at the chosen size, so only what fits the box is drawn.
    const std::string line = text::boundedLine(text, f.fontSize, box.width);
    const auto metrics = text::measureLine(line, f.fontSize);
    if (!metrics) return image;
    text::LineDrawing drawing;
    drawing.width = bw;
    drawing.height = bh;
    drawing.size = f.fontSize;
    // The baseline sits `descent` above the bitmap's bottom, so descenders stay inside the box.
    drawing.baseline = metrics->descent;
    drawing.opacity = alpha;
    // A line that still overflows is cut at the box edge instead of spilling past it.
    if (f.truncated) drawing.cutAt = box.width;
    const auto bitmap = text::drawLine(line, drawing);
    if (!bitmap) return image;

    // The text's sRGB pixels, decoded to the pipeline's linear light (straight alpha).
    auto buffer = std::make_shared<image::PixelBuffer>(bw, bh);
    // The sRGB transfer curve to linear light: an 8-bit 128 (0.502) becomes about 0.216.
    const auto decode = [](float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); };
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x) {
            const std::uint8_t* s = bitmap->pixels.data() + (std::size_t(y) * std::size_t(bw) + std::size_t(x)) * 4;
            float* d = buffer->at(x, y);
            const float a = float(s[3]) / 255.0f;
            d[3] = a;
            // The bitmap's colour is divided by its alpha, turning it into straight colour. The
            // min guards rounding where colour exceeds alpha, and fully transparent pixels get
            // black.
            for (int c = 0; c < 3; ++c) d[c] = a > 0 ? decode(std::min(1.0f, float(s[c]) / 255.0f / a)) : 0.0f;
        }
    // The layout measures y from the top. Subtracting the box's bottom edge from the image's
    // height places it in the image's bottom-up coordinates.
    const image::Image overlay = image::Image::fromBuffer(std::move(buffer), image::AlphaMode::Straight)
                                     .translated(e.minX() + box.x, e.minY() + e.height - box.maxY());
    // Cropping to the original extent keeps the result the same size as the input.
    return overlay.composited(image).cropped(e);
}

} // namespace WatermarkOverlay

} // namespace vesk
