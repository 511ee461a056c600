// assist-probe IMAGE ASSIST
//
// Runs one one-click assist of the editor's real service on one image file, the image
// being the decoded base, with a small host whose queues run at once. ASSIST is one of
// tone, levels, wb:X,Y, reset, eyes, eye:X,Y, sharpen, sharpen:X,Y or background (points
// normalised, top-left). Prints, one fact a line:
//   status TEXT             the status line afterwards (empty when it was cleared)
//   local NAME KIND X Y     each local the assist appended: the radial mask's centre, the
//                           subject mask's focus point, or "- -"
//   selected INDEX          the selected local's index, or "-"
//   global temperature T tint N
// The cascades come from VESK_VISION_DATA, else /usr/share/opencv4. Writes nothing.

#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "Editor/Vision/AIEnhanceActions.h"
#include "Engine/Vision/VisionMaskProviders.h"
#include "Platform/ImageIO/ImageReader.h"
#include "ProbeSupport/PointArgument.h"

namespace {

using namespace vesk;
namespace fs = std::filesystem;

// Runs every job as soon as it is queued, on the caller.
class ImmediateQueue final : public SerialExecutor {
public:
    const std::string& label() const override { return label_; }
    bool async(Job job) override {
        job();
        return true;
    }
    bool sync(Job job) override {
        job();
        return true;
    }
    bool isCurrent() const override { return true; }
    std::stop_token stopToken() const override { return {}; }

private:
    std::string label_ = "assist-probe";
};

class ProbeHost final : public AIEnhanceActionsHost {
public:
    ProbeHost(image::Image base, fs::path url) : base_(std::move(base)), url_(std::move(url)) {}

    using StatusPosting::postStatus;
    void postStatus(std::optional<std::string> message, std::optional<double>) override { status = std::move(message); }
    std::optional<image::Image> base() const override { return base_; }
    std::optional<fs::path> selectedURL() const override { return url_; }
    bool selectedImageIsRaw() const override { return false; }
    EditRecipe recipe() const override { return recipe_; }
    SerialExecutor& visionQueue() override { return queue_; }
    void updateRecipe(const RecipeEdit& edit) override { edit(recipe_); }
    // The probe reads no RAW photo, so no decoder stage follows the noise reduction.
    void updateRecipeWithRawDenoise(const RecipeEdit& edit) override { edit(recipe_); }
    void clearStatusIfStillShowing(const std::string& text) override {
        if (status == text) status.reset();
    }
    void setDetectingEyes(bool) override {}
    void setDetectingSubject(bool) override {}
    void setAnalyzingAuto(bool) override {}
    void setActiveAutoKind(std::optional<AppliedAutoAdjust>) override {}
    void disarmEyePlacement() override {}
    void disarmSharpenObjectPlacement() override {}
    void disarmWBSampler() override {}
    void selectMask(const std::optional<std::string>& id) override { selected = id; }
    void cacheSubjectMask(const VisionMaskResult&, const fs::path&, const std::optional<NormPoint>&) override {}

    std::optional<std::string> status;
    std::optional<std::string> selected;

private:
    image::Image base_;
    fs::path url_;
    EditRecipe recipe_;
    ImmediateQueue queue_;
};

std::string pointText(const std::optional<NormPoint>& p) {
    return p ? fmt::format("{:.4f} {:.4f}", p->x, p->y) : std::string("- -");
}

int usage() {
    std::fputs("usage: assist-probe IMAGE tone|levels|wb:X,Y|reset|eyes|eye:X,Y|sharpen|sharpen:X,Y|background\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) return usage();
    const std::string_view assist = argv[2];
    NormPoint point;
    const auto pointAfter = [&](std::string_view prefix) {
        return assist.substr(0, prefix.size()) == prefix && parsePointArgument(assist.substr(prefix.size()), point);
    };
    std::function<void(VisionAIEnhanceActions&)> run;
    if (assist == "tone")
        run = [](auto& a) { a.autoTone(); };
    else if (assist == "levels")
        run = [](auto& a) { a.autoLevels(); };
    else if (pointAfter("wb:"))
        run = [&](auto& a) { a.sampleWhiteBalance(point); };
    else if (assist == "reset")
        run = [](auto& a) { a.resetWhiteBalanceToAsShot(); };
    else if (assist == "eyes")
        run = [](auto& a) { a.autoEnhanceEyes(); };
    else if (pointAfter("eye:"))
        run = [&](auto& a) { a.addEnhanceEyes(point); };
    else if (assist == "sharpen")
        run = [](auto& a) { a.addSharpenObject(std::nullopt); };
    else if (pointAfter("sharpen:"))
        run = [&](auto& a) { a.addSharpenObject(point); };
    else if (assist == "background")
        run = [](auto& a) { a.cleanBackground(); };
    else
        return usage();

    auto decoded = imageio::readImage(argv[1]);
    if (!decoded) {
        std::fprintf(stderr, "assist-probe: cannot read %s\n", argv[1]);
        return 1;
    }
    const image::Image base = image::Image::fromBuffer(std::make_shared<const image::PixelBuffer>(std::move(*decoded)));
    auto host = std::make_shared<ProbeHost>(base, fs::absolute(argv[1]));
    ManualMainQueue mainQueue;
    auto actions = VisionAIEnhanceActions::live(mainQueue, VisionSubjectMaskProvider::live());
    actions->attach(host);
    run(*actions);
    // The result comes back through the main queue; status lifetimes are not waited for.
    mainQueue.runReady();

    fmt::print("status {}\n", host->status.value_or(""));
    const EditRecipe recipe = host->recipe();
    for (const LocalAdjustment& local : recipe.locals) {
        std::optional<NormPoint> at;
        if (const auto* radial = local.mask.get<RadialMask>()) at = radial->center;
        if (const auto* subject = local.mask.get<SubjectMask>()) at = subject->focusPoint;
        fmt::print("local {} {} {}\n", local.name, local.mask.storedKindName(), pointText(at));
    }
    std::string selected = "-";
    for (std::size_t i = 0; i < recipe.locals.size(); ++i)
        if (host->selected == recipe.locals[i].id) selected = std::to_string(i);
    fmt::print("selected {}\n", selected);
    fmt::print("global temperature {:.4f} tint {:.4f}\n", recipe.global.temperature, recipe.global.tint);
    return 0;
}
