// Decodes a fuzzed recipe and renders it over a small generated picture with the
// standard develop stages. Rendering must never crash, hang or leak, whatever the
// recipe holds (within the load limits or not).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "Engine/Develop/EditEngine.h"
#include "Engine/Develop/RAWPipeline.h"

namespace {

vesk::image::Image picture() {
    auto buffer = std::make_shared<vesk::image::PixelBuffer>(48, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x) {
            float* p = buffer->at(x, y);
            p[0] = float(x) / 47, p[1] = float(y) / 31, p[2] = float((x * 7 + y * 3) % 11) / 10, p[3] = 1;
        }
    return vesk::image::Image::fromBuffer(buffer);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk;
    auto recipe = EditRecipe::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!recipe) return 0;
    static const image::Image source = picture();
    static const DevelopStages stages = DevelopStages::standard();
    DevelopDiagnostics diagnostics;
    const image::Image developed =
        EditEngine::render(*recipe, source, SubjectMasks::none(), nullptr, nullptr, {stages, &diagnostics});
    const image::IRect region = image::RenderContext::wholeRegion(developed);
    if (!region.isEmpty() && region.area() <= 4096 * 4096) (void)RAWPipeline::context().renderRgba8(developed, region);
    return 0;
}
