#pragma once
// The export's deblur and enlargement with the path each really took. Both decide from
// the requested method, whether the model is installed and which path succeeds, and
// fall back in a fixed order; neither ever fails. The model runs and the GPU scaler are
// dependencies: the live ones run the installed models through the model store's
// tiled CPU runner; this system has no GPU scaler, so its slot stays empty and fast
// enlargement is Lanczos. Everything returned is a lazy image: a model's result runs
// its tiles as the export renders them.

#include <functional>
#include <optional>

#include "Engine/Models/ModelCatalogue.h"
#include "Engine/Models/TiledModelRunner.h"
#include "Engine/Recipe/DeblurSpec.h"
#include "Engine/Recipe/UpscaleSpec.h"
#include "Platform/Image/Image.h"

namespace vesk {

using models::OptionalModelAvailability;

namespace DeblurEngine {

enum class Path { notApplied, restormer, deblurLite };

struct Status {
    DeblurMethod requested = DeblurMethod::off;
    OptionalModelAvailability modelAvailability = OptionalModelAvailability::notEvaluated;
    Path adopted = Path::notApplied;
    friend bool operator==(const Status&, const Status&) = default;
};

struct Result {
    image::Image image;
    Status status;
    // The model's tiled run when the model made the image: its tiles run as the image
    // is rendered, and one that fails then is marked here (see modelFailedLater).
    std::shared_ptr<models::TiledRunState> modelRun{};
    bool modelFailedLater() const { return modelRun && modelRun->failed.load(); }
};

struct Dependencies {
    bool modelInstalled = false;
    // The state the model path's tiled run reports into (live: a fresh one).
    std::shared_ptr<models::TiledRunState> modelRun{};
    // The model path: the deblurred image, or nothing when the run gives nothing.
    std::function<std::optional<image::Image>(const image::Image&)> onnxDeblur;
    // Whether Restormer is installed, read now; the model through the model store.
    static Dependencies live();
};

// Not finite gives 0; otherwise limited to 0...1.
double clampStrength(double strength);

// The image unchanged with {method, notEvaluated, notApplied} for method off, a
// strength not finite or, clamped, not above epsilon, or an extent that is infinite,
// null or under a pixel; otherwise by the method: deblurLite → the light chain
// {deblurLite, notRequested, deblurLite}; ai without the model → the light chain
// {ai, modelMissing, deblurLite}; ai with it → the model dissolved in by the strength
// {ai, installed, restormer}, or the light chain {ai, failed, deblurLite} when the
// model gives nothing.
Result deblurWithStatus(const image::Image& image, double strength, DeblurMethod method,
                        const Dependencies& dependencies);

// What the decision gives when the installed model fails: for an export whose model
// run failed on a later tile while it rendered, and is made again without the model.
Result afterModelFailure(const image::Image& image, double strength, DeblurMethod method);

} // namespace DeblurEngine

namespace UpscaleEngine {

inline constexpr double maxFactor = 4.0;

enum class Path { notApplied, realESRGAN, lanczos };

struct Status {
    UpscaleMethod requested = UpscaleMethod::fast;
    OptionalModelAvailability modelAvailability = OptionalModelAvailability::notEvaluated;
    Path adopted = Path::notApplied;
    friend bool operator==(const Status&, const Status&) = default;
};

struct Result {
    image::Image image;
    Status status;
    std::shared_ptr<models::TiledRunState> modelRun{}; // as for the deblur
    bool modelFailedLater() const { return modelRun && modelRun->failed.load(); }
};

struct Dependencies {
    bool modelInstalled = false;
    std::shared_ptr<models::TiledRunState> modelRun{};
    std::function<std::optional<image::Image>(const image::Image&, double factor)> onnxUpscale;
    // Whether Real-ESRGAN is installed, read now; its ×4 result through the model store,
    // reduced by Lanczos to the factor. The fast path and every fallback are Lanczos.
    static Dependencies live();
};

// Not finite gives 1; otherwise limited to 1...4.
double clampFactor(double factor);

// The image scaled by `factor` with Lanczos, lazily: no pixel is computed until the
// result is rendered, so an export renders the enlargement strip by strip.
image::Image lanczos(const image::Image& image, double factor);

// The image unchanged with {method, notEvaluated, notApplied} for a factor not finite
// or not above 1 once limited to 1...4, or an unusable extent; otherwise the paths of
// the method in order: fast → the GPU scaler, Lanczos {fast, notRequested, …}; ai
// without the model → the same with modelMissing; ai with it → the model {ai,
// installed, realESRGAN}, else the fallbacks with failed.
Result upscaleWithStatus(const image::Image& image, double factor, UpscaleMethod method,
                         const Dependencies& dependencies);

// As for the deblur: the decision with an installed model that gives nothing.
Result afterModelFailure(const image::Image& image, double factor, UpscaleMethod method);

// The live model path: the ×4 model result, unchanged at factor 4, else reduced by a
// Lanczos scale of factor / 4; nothing when the model gives nothing.
std::optional<image::Image> modelUpscale(const image::Image& image, double factor,
                                         std::shared_ptr<models::TiledRunState> state = nullptr);

} // namespace UpscaleEngine

} // namespace vesk
