/*
 * Decides the export's deblur and enlargement paths and reports which one ran. Each decision first
 * returns the image untouched with a notApplied status for unusable input, then tries the
 * requested path and falls back in a fixed order: the light chain for deblur, Lanczos for
 * enlargement. The live dependencies share one TiledRunState between the model closure and the
 * returned Result, so a tile that fails later, while rendering, shows through that Result.
 * afterModelFailure reruns the same decision with a model marked installed but no runner, so a
 * usable input lands on the fallback with status failed.
 */
#include "Engine/Enhance/EnhanceEngines.h"

#include <algorithm>
#include <cmath>

#include "Engine/Develop/PreviewDeblur.h"
#include "Engine/Models/ModelStoreFacade.h"
#include "Platform/Image/Compositing.h"
#include "Platform/Image/Resample.h"

namespace vesk {

namespace {

// True only for a finite, non-null extent of at least one pixel each way; a 0.5×3 extent is
// refused, so neither engine runs a model or a scale on it.
bool usableExtent(const image::Image& image) {
    const image::Rect& e = image.extent();
    return e.isFinite() && !e.isNull() && e.width >= 1 && e.height >= 1;
}

} // namespace

namespace DeblurEngine {

Dependencies Dependencies::live() {
    Dependencies d;
    d.modelInstalled = models::ModelStore::hasRestormer();
    // The same state object is captured by the closure and stored in modelRun, so Result.modelRun
    // later sees the failures that the lazy tiles report into it.
    d.modelRun = std::make_shared<models::TiledRunState>();
    d.onnxDeblur = [state = d.modelRun](const image::Image& image) {
        return models::ModelStore::restormerOutput(image, state);
    };
    return d;
}

double clampStrength(double strength) {
    if (!std::isfinite(strength)) return 0;
    return std::clamp(strength, 0.0, 1.0);
}

Result deblurWithStatus(const image::Image& image, double strength, DeblurMethod method,
                        const Dependencies& dependencies) {
    const Result untouched{image, Status{method, OptionalModelAvailability::notEvaluated, Path::notApplied}};
    // Checked before the clamp: off and non-finite strengths skip everything, including the
    // model-presence check.
    if (!std::isfinite(strength) || method == DeblurMethod::off) return untouched;
    const double s = std::clamp(strength, 0.0, 1.0);
    // Written as !(s > epsilon), so a strength that clamps to 0 or stays tiny counts as no change.
    if (!(s > epsilon)) return untouched;
    if (!usableExtent(image)) return untouched;
    const image::Rect extent = image.extent();
    if (method == DeblurMethod::deblurLite)
        return {deblurLite(image, s, extent),
                Status{method, OptionalModelAvailability::notRequested, Path::deblurLite}};
    if (!dependencies.modelInstalled)
        return {deblurLite(image, s, extent),
                Status{method, OptionalModelAvailability::modelMissing, Path::deblurLite}};
    std::optional<image::Image> model;
    if (dependencies.onnxDeblur) model = dependencies.onnxDeblur(image);
    if (!model)
        return {deblurLite(image, s, extent), Status{method, OptionalModelAvailability::failed, Path::deblurLite}};
    // The model result is blended with the original by s (0.5 gives an even mix) and cropped back
    // to the source extent; modelRun rides along so a later tile failure can be detected.
    return {image::dissolve(image, *model, s).cropped(extent),
            Status{method, OptionalModelAvailability::installed, Path::restormer}, dependencies.modelRun};
}

Result afterModelFailure(const image::Image& image, double strength, DeblurMethod method) {
    // The model is reported as installed but onnxDeblur is empty, so the model step yields nothing
    // and a usable input ends on the light chain with status failed.
    Dependencies failing;
    failing.modelInstalled = true;
    return deblurWithStatus(image, strength, method, failing);
}

} // namespace DeblurEngine

namespace UpscaleEngine {

std::optional<image::Image> modelUpscale(const image::Image& image, double factor,
                                         std::shared_ptr<models::TiledRunState> state) {
    // The model always enlarges four times; Lanczos takes it down to the factor asked,
    // lazily, so the reduction runs outside the load lock, tile by tile.
    std::optional<image::Image> enlarged = models::ModelStore::realESRGANOutput(image, std::move(state));
    if (!enlarged) return std::nullopt;
    // At factor 4 the ×4 output is used as is; factor 2 instead scales the ×4 result by 0.5,
    // giving 2× overall.
    if (std::abs(factor * 0.25 - 1) < 1e-6) return enlarged;
    return lanczos(*enlarged, factor * 0.25);
}

Dependencies Dependencies::live() {
    Dependencies d;
    d.modelInstalled = models::ModelStore::hasRealESRGAN();
    d.modelRun = std::make_shared<models::TiledRunState>();
    d.onnxUpscale = [state = d.modelRun](const image::Image& image, double factor) {
        return modelUpscale(image, factor, state);
    };
    return d;
}

double clampFactor(double factor) {
    if (!std::isfinite(factor)) return 1;
    return std::clamp(factor, 1.0, maxFactor);
}

image::Image lanczos(const image::Image& image, double factor) { return image::lanczosScale(image, factor, 1.0); }

Result upscaleWithStatus(const image::Image& image, double factor, UpscaleMethod method,
                         const Dependencies& dependencies) {
    const Result untouched{image, Status{method, OptionalModelAvailability::notEvaluated, Path::notApplied}};
    if (!std::isfinite(factor)) return untouched;
    const double f = std::clamp(factor, 1.0, maxFactor);
    // After clamping, any factor at or below 1 (negatives are clamped up to 1) means no
    // enlargement, so the image comes back untouched.
    if (!(f > 1)) return untouched;
    if (!usableExtent(image)) return untouched;
    // Every fallback is the same Lanczos scale by f; only the reported availability differs.
    const auto fallbacks = [&](OptionalModelAvailability availability) -> Result {
        return {lanczos(image, f), Status{method, availability, Path::lanczos}};
    };
    if (method == UpscaleMethod::fast) return fallbacks(OptionalModelAvailability::notRequested);
    if (!dependencies.modelInstalled) return fallbacks(OptionalModelAvailability::modelMissing);
    // Tried only when a closure is set; an empty slot or an empty result falls through to Lanczos
    // with status failed.
    if (dependencies.onnxUpscale)
        if (auto scaled = dependencies.onnxUpscale(image, f))
            return {*scaled, Status{method, OptionalModelAvailability::installed, Path::realESRGAN},
                    dependencies.modelRun};
    return fallbacks(OptionalModelAvailability::failed);
}

Result afterModelFailure(const image::Image& image, double factor, UpscaleMethod method) {
    // As for the deblur: installed but with no onnxUpscale, so the decision ends on Lanczos with
    // failed.
    Dependencies failing;
    failing.modelInstalled = true;
    return upscaleWithStatus(image, factor, method, failing);
}

} // namespace UpscaleEngine

} // namespace vesk
