#include "Editor/State/SyntheticPerfPhoto.h"

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "Platform/Foundation/AppPaths.h"
#include "Platform/Image/Convolution.h"
#include "Platform/Image/Luma.h"
#include "Platform/Image/PixelBuffer.h"

namespace vesk {

namespace {

// Grainy colour noise, half saturated and low in contrast, lightly blurred: enough
// texture that develop stages do real work on it.
image::Image syntheticPerfImage() {
    constexpr int w = 1800;
    constexpr int h = 1200;
    auto buffer = std::make_shared<image::PixelBuffer>(w, h);
    std::mt19937 random(20240601u);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int y = 0; y < h; ++y) {
        float* row = buffer->row(y);
        for (int x = 0; x < w; ++x) {
            float rgb[3] = {unit(random), unit(random), unit(random)};
            const float luma = image::luma709(rgb[0], rgb[1], rgb[2]);
            for (int c = 0; c < 3; ++c) {
                const float saturated = luma + 0.5f * (rgb[c] - luma);
                row[x * 4 + c] = (saturated - 0.5f) * 0.35f + 0.5f;
            }
            row[x * 4 + 3] = 1.0f;
        }
    }
    const image::Image noise = image::Image::fromBuffer(buffer, image::AlphaMode::Straight, "perf-synthetic");
    const image::Rect frame(0, 0, w, h);
    return image::gaussianBlur(noise.cropped(frame), 1.2).cropped(frame);
}

} // namespace

bool injectSyntheticPerfPhoto(EditorState& editor) {
    // A private folder of our own: nothing is written there, and nobody else can have
    // prepared anything at that path.
    auto runtime = paths::privateRuntimeDirectory();
    if (!runtime) return false;
    std::string pattern = (*runtime / "perf-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return false;
    const std::filesystem::path url = std::filesystem::path(pattern) / "__vesk_perf_synthetic.arw";
    EditRecipe recipe;
    recipe.global.contrast = 0.2;
    recipe.global.clarity = 0.4;
    editor.showPictureWithoutFile(url, syntheticPerfImage(), PixelSize{3600, 2400}, std::move(recipe));
    return true;
}

} // namespace vesk
