#pragma once
// The RAW decoder's camera-specific default amounts, the values a fresh RawFilter
// reports before the recipe's amounts raise them (RawDecodeParams.h, docs/filters-raw.md):
//   luminance noise reduction = clamp(0.1 · log2(ISO / 100), 0, 0.6)
//   colour noise reduction     = clamp(0.25 + 0.05 · log2(ISO / 400), 0.25, 0.6)
//   sharpness                  = 0.4 for mosaic (Bayer) sensors, 0.2 for files that
//                                are already demosaiced (linear DNG) or processed by
//                                LibRaw's fallback
// ISO is the file's; an unknown or non-positive ISO counts as 100.

namespace vesk::raw {

struct DetailDefaults {
    float luminanceNoiseReduction = 0;
    float colorNoiseReduction = 0.25f;
    float sharpness = 0.4f;
};

DetailDefaults cameraDetailDefaults(double iso, bool mosaicSensor);

} // namespace vesk::raw
