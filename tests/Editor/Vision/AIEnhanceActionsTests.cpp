/*
 * Tests the editor's AI assists (auto tone and levels, white-balance sampling and reset, eye
 * masks, subject masks) by driving VisionAIEnhanceActions against FakeHost, which stands in for
 * the editor and records what the assists do to it. Each assist reads the host's base image, URL
 * and recipe. It raises a running flag and may post progress, then queues a job on the host's
 * manual vision queue. finish() runs that queue and then the main queue that delivers the result.
 * Tests then compare the recipe, flags, selection, call log and status text, and measure how long
 * a status lasts by advancing the shared virtual clock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "Editor/Vision/AIEnhanceActions.h"
#include "Editor/Runtime/StatusLine.h"
#include "Editor/Vision/FakeSubjectMaskProvider.h"
#include "Engine/Color/AutoAdjust.h"
#include "Engine/Color/AutoLevels.h"
#include "Engine/Vision/VisionMaskProviders.h"
#include "Platform/Image/Node.h"
#include "Platform/ImageIO/ImageReader.h"
#include "Platform/Log/Log.h"

using namespace vesk;
namespace fs = std::filesystem;

namespace {

// Cropping gives the constant colour a finite square extent of side × side that the samplers can
// measure; an uncropped constant image has no usable extent, as the white-balance test without a
// base shows.
image::Image solid(float r, float g, float b, double side = 64) {
    return image::Image::constant({r, g, b, 1}).cropped({0, 0, side, side});
}

// The editor as the assists see it: a recipe, a status line on virtual time, the flags
// and modes, and a log of the calls whose order matters. It applies no rule of the
// editor's own (what follows an edit is the edit session's, tested there and through
// the editor's fixture); it only records.
class FakeHost final : public AIEnhanceActionsHost {
public:
    // The status line runs on the fixture's main queue, so its expiry timers follow the same
    // virtual clock that statusLifetime advances.
    explicit FakeHost(MainQueue& queue) : line(queue) {}

    using StatusPosting::postStatus;
    // Every status the assists post is counted before being forwarded, so a test can tell "nothing
    // posted" apart from "posted and later replaced"; the using-declaration keeps the other
    // postStatus overloads visible beside this override.
    void postStatus(std::optional<std::string> message, std::optional<double> expiresAfter) override {
        ++posts;
        line.postStatus(std::move(message), expiresAfter);
    }
    std::optional<image::Image> base() const override { return baseImage; }
    std::optional<fs::path> selectedURL() const override { return url; }
    bool selectedImageIsRaw() const override { return raw; }
    // Returns current by value, so an assist sees a snapshot; only updateRecipe changes the
    // recipe.
    EditRecipe recipe() const override { return current; }
    SerialExecutor& visionQueue() override { return vision; }
    // A refused edit writes "Refused" directly on the line without touching posts, updates or
    // calls, so a test can check that the assist posted nothing of its own afterwards.
    void updateRecipe(const RecipeEdit& edit) override {
        if (refuse) { // as the editor does with an edit beyond its limits
            line.postStatus(std::string("Refused"), std::nullopt);
            return;
        }
        // Runs the assist's edit on the stored recipe in place, then records it, so updates and
        // "update" in calls count only edits that were applied.
        edit(current);
        ++updates;
        calls.push_back("update");
    }
    // The editor's own road for such an edit makes a RAW decode follow (tested with the
    // edit session); here it only counts as the edit it is.
    void updateRecipeWithRawDenoise(const RecipeEdit& edit) override {
        // Delegating to updateRecipe makes a RAW-denoise edit also count as an ordinary update and
        // appear as "update" in calls; the auto-tone RAW test expects 1 of each.
        ++rawDenoiseEdits;
        updateRecipe(edit);
    }
    // The status line clears the text only while it is still the one shown, which lets a late
    // subject result withdraw its progress message without wiping a newer one.
    void clearStatusIfStillShowing(const std::string& text) override { line.clearStatusIfStillShowing(text); }
    void setDetectingEyes(bool value) override { detectingEyes = value; }
    void setDetectingSubject(bool value) override { detectingSubject = value; }
    void setAnalyzingAuto(bool value) override { analyzingAuto = value; }
    void setActiveAutoKind(std::optional<AppliedAutoAdjust> kind) override {
        activeAutoKind = kind;
        // These strings match what the tone and levels tests expect in calls, so the order of kind
        // changes against the recipe write can be checked.
        calls.push_back(!kind ? "kind none" : *kind == AppliedAutoAdjust::tone ? "kind tone" : "kind levels");
    }
    // The three placement flags start true, so finding one false proves the assist disarmed it.
    void disarmEyePlacement() override { placingEye = false; }
    void disarmSharpenObjectPlacement() override { placingObject = false; }
    void disarmWBSampler() override { samplingWB = false; }
    void selectMask(const std::optional<std::string>& id) override { selected = id; }
    void cacheSubjectMask(const VisionMaskResult& result, const fs::path& u,
                          const std::optional<NormPoint>& focus) override {
        // Keeps the result kind, URL and focus and logs "cache", so a test can check that the mask
        // is cached before the local is added.
        cached.push_back({result.kind, u, focus});
        calls.push_back("cache");
    }

    std::optional<std::string> status() const { return line.statusMessage(); }

    struct Cached {
        VisionMaskStatus kind;
        fs::path url;
        std::optional<NormPoint> focus;
    };

    StatusLine line;
    // Jobs wait here until runAll, which lets tests check the state while analysis is in flight;
    // shutdown makes it refuse new work.
    ManualSerialQueue vision{"vision"};
    // Defaults to a 64-point mid-grey square, so every assist has an image unless a test clears
    // it.
    std::optional<image::Image> baseImage = solid(0.5f, 0.5f, 0.5f);
    std::optional<fs::path> url = fs::path("/photos/a.jpg");
    bool raw = false;
    bool refuse = false;
    EditRecipe current;
    int updates = 0;
    int rawDenoiseEdits = 0;
    int posts = 0;
    std::vector<std::string> calls;
    std::vector<Cached> cached;
    // The running flags start lowered; each test checks that assists raise them synchronously and
    // lower them when the result arrives.
    bool detectingEyes = false, detectingSubject = false, analyzingAuto = false;
    bool placingEye = true, placingObject = true, samplingWB = true;
    std::optional<AppliedAutoAdjust> activeAutoKind;
    std::optional<std::string> selected;
};

class Assists : public ::testing::Test {
protected:
    // Rebuilt for every test, and called again by the lifetime test to start over with a fresh
    // provider, assists and host on the same main queue.
    void SetUp() override {
        provider = std::make_shared<test::FakeSubjectMaskProvider>();
        VisionAIEnhanceActions::Services services;
        services.subjects = provider;
        // Captures the fixture, so the detector returns whatever eyes holds when the vision job
        // calls it, not what it held when SetUp ran.
        services.detectEyes = [this](const image::Image&) { return eyes; };
        actions = VisionAIEnhanceActions::make(queue, services);
        host = std::make_shared<FakeHost>(queue);
        // The assists receive the host through attach; the lifetime test shows they do not keep it
        // alive on their own.
        actions->attach(host);
    }

    // The vision job, then its result on the main thread.
    void finish() {
        // The order matters: the vision job posts its result to the main queue, and running the
        // main queue first would deliver nothing.
        host->vision.runAll();
        queue.runReady();
    }

    // How long the status stays: seconds until it is gone, checked in tenths.
    std::optional<double> statusLifetime() {
        const auto shown = host->status();
        for (int tenth = 1; tenth <= 100; ++tenth) {
            queue.advanceSeconds(0.1);
            if (host->status() != shown) return tenth / 10.0;
        }
        return std::nullopt; // stays until replaced
    }

    // Indexes the host's current recipe directly; callers assert the size first.
    const LocalAdjustment& local(std::size_t i) const { return host->current.locals[i]; }

    ManualMainQueue queue;
    std::shared_ptr<test::FakeSubjectMaskProvider> provider;
    std::vector<EyeCandidate> eyes;
    std::shared_ptr<VisionAIEnhanceActions> actions;
    std::shared_ptr<FakeHost> host;
};

// Every group of the global set gets a non-default value: saturation, both denoise amounts, an HSL
// band, monochrome, the tone curve and grading balance. An auto assist that merged instead of
// replacing would then leave one behind and fail the equality checks.
GlobalAdjustments customGlobals() {
    GlobalAdjustments g;
    g.saturation = 0.4;
    g.denoiseLuminance = 0.6;
    g.denoiseColor = 0.5;
    g.hsl[HSLAdjustments::Band::blue].saturation = -0.5;
    g.hsl.monochrome = 0.3;
    g.toneCurve.master.points = {CurvePoint(0, 0.1), CurvePoint(0.5, 0.6), CurvePoint(1, 1)};
    g.colorGrading.balance = 0.4;
    return g;
}

// --- Tone -----------------------------------------------------------------------------------

TEST_F(Assists, AutoToneAndLevelsReplaceTheWholeGlobalSetWithTheSuggestion) {
    // run is a pointer to the member function to call, and suggest computes the expected global
    // set directly, so both assists share one test body.
    struct Case {
        const char* status;
        void (VisionAIEnhanceActions::*run)();
        AppliedAutoAdjust kind;
        const char* kindCall;
        GlobalAdjustments (*suggest)(const image::Image&);
    };
    // The capture-less lambdas convert to the plain function pointer that suggest holds.
    const std::vector<Case> cases{
        {"Auto tone applied", &VisionAIEnhanceActions::autoTone, AppliedAutoAdjust::tone, "kind tone",
         [](const image::Image& i) { return AutoAdjust::suggest(i); }},
        {"Auto levels applied", &VisionAIEnhanceActions::autoLevels, AppliedAutoAdjust::levels, "kind levels",
         [](const image::Image& i) { return AutoLevels::suggest(i); }},
    };
    host->baseImage = solid(0.2f, 0.3f, 0.6f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // Each case starts from the same recipe: custom globals plus one brush, which must survive
        // the replacement untouched.
        host->current = EditRecipe();
        host->current.global = customGlobals();
        host->current.locals.push_back(LocalAdjustment::newBrush());
        host->calls.clear();
        const EditRecipe before = host->current;
        ((*actions).*c.run)();
        // The kind and the analysing flag are set before the vision job runs, while the recipe
        // stays unchanged.
        EXPECT_EQ(host->activeAutoKind, c.kind);
        EXPECT_TRUE(host->analyzingAuto);
        EXPECT_EQ(host->current, before); // nothing until the analysis is back
        finish();
        EXPECT_FALSE(host->analyzingAuto);
        // The whole global set must equal the suggestion computed on the same base, so none of
        // customGlobals may remain.
        EXPECT_EQ(host->current.global, c.suggest(*host->baseImage));
        EXPECT_TRUE(host->current.global.hsl.isNeutral());
        EXPECT_EQ(host->current.global.colorGrading, ColorGradingAdjustments());
        EXPECT_EQ(host->current.locals, before.locals);
        EXPECT_EQ(host->current.rawParams, before.rawParams); // a JPEG has no decoder stage
        // Shown at once, and shown again after the write, whose follow-up in the editor
        // ends any shown automatic kind.
        EXPECT_EQ(host->calls, (std::vector<std::string>{c.kindCall, "update", c.kindCall}));
        EXPECT_EQ(host->status(), std::optional<std::string>(c.status));
        // The success message lasts 1.5 s on the virtual clock.
        EXPECT_EQ(statusLifetime(), 1.5);
    }
}

// For a RAW photo the suggestion must be written through updateRecipeWithRawDenoise; the luminance
// denoise of 0.6 from customGlobals ends at 0.
TEST_F(Assists, AutoToneSetsTheNoiseReductionThroughTheRoadARawDecodeFollows) {
    host->raw = true;
    host->current.global = customGlobals();
    actions->autoTone();
    finish();
    EXPECT_EQ(host->current.global.denoiseLuminance, 0);
    EXPECT_EQ(host->rawDenoiseEdits, 1);
    EXPECT_EQ(host->updates, 1); // one edit, one undo step
}

// Each assist starts on a.jpg, then the selection moves to b.jpg before the result lands. The
// result must write nothing, post nothing, and still lower the running flags.
TEST_F(Assists, AResultForAPhotoTheUserLeftIsDropped) {
    struct Case {
        const char* name;
        std::function<void()> start;
    };
    const std::vector<Case> cases{
        {"tone", [&] { actions->autoTone(); }},
        {"levels", [&] { actions->autoLevels(); }},
        {"white balance", [&] { actions->sampleWhiteBalance(NormPoint(0.5, 0.5)); }},
        {"eyes", [&] { actions->autoEnhanceEyes(); }},
    };
    // A confident eye is ready, so the eye case would place a mask if the result were not dropped.
    eyes = {{NormPoint(0.4, 0.2), 0.95, EyeSource::face}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host->url = fs::path("/photos/a.jpg");
        host->line.setStatusMessage(std::nullopt);
        host->current = EditRecipe();
        c.start();
        // Taken after the start, so progress messages posted when the assist began are not counted
        // against it.
        const int posts = host->posts;
        host->url = fs::path("/photos/b.jpg");
        finish();
        EXPECT_EQ(host->updates, 0);
        EXPECT_EQ(host->posts, posts);
        EXPECT_FALSE(host->analyzingAuto);
        EXPECT_FALSE(host->detectingEyes);
    }
}

// --- White balance --------------------------------------------------------------------------

TEST_F(Assists, SampledWhiteBalanceNeutralisesTheClickedSquare) {
    // Grey in the top-left corner only; everything else blue.
    const image::Image corner = solid(0.5f, 0.5f, 0.5f, 6).translated(0, 58).composited(solid(0.2f, 0.3f, 0.8f));
    // The signs give the expected direction of temperature and tint after sampling; a tint sign of
    // 2 skips the tint check.
    struct Case {
        const char* name;
        image::Image base;
        NormPoint point;
        int temperatureSign;
        int tintSign; // 2: not looked at
    };
    // A neutral sample needs no correction. A blue cast must give a positive temperature, and a
    // green cast a zero temperature with a positive tint. The corner case clicks the image origin,
    // so the sampled square hangs outside the image; a zero result shows that only the grey inside
    // part was measured.
    const std::vector<Case> cases{
        {"grey", solid(0.5f, 0.5f, 0.5f), NormPoint(0.5, 0.5), 0, 0},
        {"blue", solid(0.3f, 0.4f, 0.8f), NormPoint(0.5, 0.5), 1, 2},
        {"green", solid(0.3f, 0.7f, 0.3f), NormPoint(0.5, 0.5), 0, 1},
        {"border: only the part inside the image", corner, NormPoint(0, 0), 0, 0},
    };
    // Values within 1e-9 of zero count as 0, so float residue does not flip a sign; neutral cases
    // also check exact zero.
    auto sign = [](double v) { return std::abs(v) < 1e-9 ? 0 : (v > 0 ? 1 : -1); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host->baseImage = c.base;
        host->samplingWB = true;
        host->current = EditRecipe();
        host->current.global.temperature = -0.7; // replaced, not added to
        // The RAW neutral point must survive a sampled white balance, which writes only the global
        // sliders.
        host->current.rawParams.neutralTemperature = 5000;
        actions->sampleWhiteBalance(c.point);
        // The picker is disarmed at the click, before the sample is measured.
        EXPECT_FALSE(host->samplingWB);
        finish();
        EXPECT_EQ(sign(host->current.global.temperature), c.temperatureSign);
        if (c.temperatureSign == 0) {
            EXPECT_DOUBLE_EQ(host->current.global.temperature, 0);
        }
        if (c.tintSign != 2) {
            EXPECT_EQ(sign(host->current.global.tint), c.tintSign);
        }
        EXPECT_EQ(host->current.rawParams.neutralTemperature, 5000);
        EXPECT_EQ(host->status(), std::optional<std::string>("White balance set from sampled point"));
        EXPECT_EQ(statusLifetime(), 1.5);
    }
}

TEST_F(Assists, WithoutABaseThePickerOnlyDisarms) {
    // With no base both assists return at once: no flag, no kind, no job queued and no status.
    host->baseImage.reset();
    actions->sampleWhiteBalance(NormPoint(0.5, 0.5));
    actions->autoTone();
    EXPECT_FALSE(host->samplingWB);
    EXPECT_FALSE(host->analyzingAuto);
    EXPECT_FALSE(host->activeAutoKind.has_value());
    EXPECT_EQ(host->vision.pendingCount(), 0u);
    EXPECT_EQ(host->posts, 0);
    // An unusable extent measures nothing: no change and no status.
    host->baseImage = image::Image::constant({0.5f, 0.5f, 0.5f, 1});
    actions->sampleWhiteBalance(NormPoint(0.5, 0.5));
    finish();
    EXPECT_EQ(host->updates, 0);
    EXPECT_EQ(host->posts, 0);
}

// Reset works synchronously, without a vision job. A RAW photo also loses its neutral temperature
// and tint, while a JPEG keeps them and only has the global temperature and tint zeroed.
TEST_F(Assists, ResetReturnsToTheCamerasWhiteBalance) {
    struct Case {
        const char* name;
        bool raw;
        bool photo;
        bool neutralsKept;
    };
    const std::vector<Case> cases{
        {"RAW drops the neutral point", true, true, false},
        {"JPEG only zeroes the globals", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host->raw = c.raw;
        host->samplingWB = true;
        host->current = EditRecipe();
        host->current.global.temperature = 0.4;
        host->current.global.tint = -0.2;
        host->current.rawParams.neutralTemperature = 5200;
        host->current.rawParams.neutralTint = 3;
        actions->resetWhiteBalanceToAsShot();
        EXPECT_EQ(host->current.global.temperature, 0);
        EXPECT_EQ(host->current.global.tint, 0);
        EXPECT_EQ(host->current.rawParams.neutralTemperature.has_value(), c.neutralsKept);
        EXPECT_EQ(host->current.rawParams.neutralTint.has_value(), c.neutralsKept);
        EXPECT_FALSE(host->samplingWB);
        EXPECT_EQ(host->status(), std::optional<std::string>("White balance reset to As Shot"));
        EXPECT_EQ(statusLifetime(), 1.5);
    }
}

TEST_F(Assists, ResetWithNoPhotoOnlyDisarmsThePicker) {
    // With neither URL nor base, reset only disarms the picker.
    host->url.reset();
    host->baseImage.reset();
    actions->resetWhiteBalanceToAsShot();
    EXPECT_FALSE(host->samplingWB);
    EXPECT_EQ(host->updates, 0);
    EXPECT_EQ(host->posts, 0); // nothing was reset, so nothing says so
}

// --- Eyes -----------------------------------------------------------------------------------

TEST_F(Assists, AutomaticEyesPlaceMasksOnTheConfidentCandidates) {
    // Two faces' worth of confident candidates, plus one low-confidence saliency candidate.
    const EyeCandidate l1{NormPoint(0.39, 0.2), 0.95, EyeSource::face};
    const EyeCandidate r1{NormPoint(0.48, 0.2), 0.95, EyeSource::face};
    const EyeCandidate l2{NormPoint(0.7, 0.3), 0.95, EyeSource::face};
    const EyeCandidate r2{NormPoint(0.8, 0.3), 0.95, EyeSource::face};
    const EyeCandidate salient{NormPoint(0.5, 0.28), 0.4, EyeSource::saliency};
    struct Case {
        const char* name;
        std::vector<EyeCandidate> candidates;
        std::vector<NormPoint> placed;
        const char* status;
        double lifetime;
        bool placementStaysArmed;
    };
    // Only the first two confident candidates become masks, and a 0.45 animal candidate still
    // counts as an eye. A saliency-only hit, or no hit at all with a fallback at the centre, gives
    // a 3.5 s hint and disarms eye placement; confident hits leave placement armed.
    const std::vector<Case> cases{
        {"one face", {l1, r1}, {l1.point, r1.point}, "Placed 2 eye masks", 1.5, true},
        {"two faces: the first two", {l1, r1, l2, r2}, {l1.point, r1.point}, "Placed 2 eye masks", 1.5, true},
        {"one usable eye", {l1}, {l1.point}, "Placed 1 eye mask", 1.5, true},
        {"at the threshold",
         {{NormPoint(0.3, 0.3), 0.45, EyeSource::animal}},
         {NormPoint(0.3, 0.3)},
         "Placed 1 eye mask",
         1.5,
         true},
        {"saliency only",
         {salient},
         {salient.point},
         "Placed a mask near the subject — drag it onto the eye",
         3.5,
         false},
        {"nothing",
         {},
         {NormPoint(0.5, 0.5)},
         "Couldn’t find an eye — placed a mask at center; drag it over the eye",
         3.5,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        eyes = c.candidates;
        host->current = EditRecipe();
        // A brush is already present, so new eye masks must be appended after it, starting at
        // index 1.
        host->current.locals.push_back(LocalAdjustment::newBrush());
        host->placingEye = true;
        actions->autoEnhanceEyes();
        EXPECT_TRUE(host->detectingEyes);
        // The progress text and the detecting flag appear synchronously, before detection runs.
        EXPECT_EQ(host->status(), std::optional<std::string>("Detecting eyes…"));
        finish();
        EXPECT_FALSE(host->detectingEyes);
        ASSERT_EQ(host->current.locals.size(), 1 + c.placed.size());
        for (std::size_t i = 0; i < c.placed.size(); ++i) {
            const LocalAdjustment& eye = local(1 + i);
            EXPECT_EQ(eye.name, "Enhance Eyes");
            const RadialMask* mask = eye.mask.get<RadialMask>();
            ASSERT_NE(mask, nullptr);
            EXPECT_EQ(mask->center, c.placed[i]);
            // Every eye mask is a circle with a fixed radius of 0.035 in normalised units.
            EXPECT_EQ(mask->radiusX, 0.035);
            EXPECT_EQ(mask->radiusY, 0.035);
        }
        EXPECT_EQ(host->selected, host->current.locals.back().id); // the last one placed
        EXPECT_EQ(host->placingEye, c.placementStaysArmed);
        // All masks from one detection arrive as one recipe edit.
        EXPECT_EQ(host->updates, 1);
        EXPECT_EQ(host->status(), std::optional<std::string>(c.status));
        EXPECT_EQ(statusLifetime(), c.lifetime);
        // Only updates is reset between cases, because each case expects exactly one.
        host->updates = 0;
    }
}

TEST_F(Assists, EyesWithoutAnImageAskForOne) {
    // Case 0 has a URL but no base, and case 1 has a base but no URL; either gap alone makes the
    // assist ask for an image and queue nothing.
    for (int missing = 0; missing < 2; ++missing) {
        host->baseImage = missing == 0 ? std::nullopt : std::optional<image::Image>(solid(0.5f, 0.5f, 0.5f));
        host->url = missing == 0 ? std::optional<fs::path>("/photos/a.jpg") : std::nullopt;
        actions->autoEnhanceEyes();
        EXPECT_FALSE(host->detectingEyes);
        EXPECT_EQ(host->vision.pendingCount(), 0u);
        EXPECT_EQ(host->status(), std::optional<std::string>("Open an image first"));
        // The request stays until something replaces it.
        EXPECT_EQ(statusLifetime(), std::nullopt);
    }
}

TEST_F(Assists, AnEyeMaskByHandLooksAtNoImage) {
    host->baseImage.reset();
    host->url.reset();
    // A mask placed by hand needs neither image nor URL. It is added synchronously, selected,
    // disarms placement and posts no status.
    actions->addEnhanceEyes(NormPoint(0.2, 0.6));
    ASSERT_EQ(host->current.locals.size(), 1u);
    EXPECT_EQ(local(0).mask.get<RadialMask>()->center, NormPoint(0.2, 0.6));
    EXPECT_EQ(host->selected, local(0).id);
    EXPECT_FALSE(host->placingEye);
    EXPECT_EQ(host->posts, 0);
}

// --- Subject masks --------------------------------------------------------------------------

TEST_F(Assists, SubjectAssistsReplaceTheirEarlierMaskInsteadOfStacking) {
    // The user's inverted whole-subject mask and the user's inverted mask with a focus point sit
    // around a brush, to show which existing masks an assist counts as its own earlier result.
    LocalAdjustment usersBackground("USER", "Mine", SubjectMask{true, 0.2, std::nullopt});
    LocalAdjustment usersFocused("FOCUSED", "Mine too", SubjectMask{true, 0.2, NormPoint(0.3, 0.3)});
    host->current.locals.push_back(usersBackground);
    host->current.locals.push_back(LocalAdjustment::newBrush());
    host->current.locals.push_back(usersFocused);
    const NormPoint a(0.3, 0.4), b(0.6, 0.4);
    // Clean Background twice, Sharpen Object at a twice, at b once, then the whole subject twice;
    // each repeat must replace its earlier mask.
    for (auto run : std::vector<std::function<void()>>{
             [&] { actions->cleanBackground(); }, [&] { actions->cleanBackground(); },
             [&] { actions->addSharpenObject(a); }, [&] { actions->addSharpenObject(a); },
             [&] { actions->addSharpenObject(b); }, [&] { actions->addSharpenObject(std::nullopt); },
             [&] { actions->addSharpenObject(std::nullopt); }}) {
        run();
        finish();
        EXPECT_EQ(host->selected, host->current.locals.back().id);
        EXPECT_EQ(host->status(), std::nullopt); // success clears the line
    }
    std::map<std::string, int> names;
    // Counting masks by name shows which were replaced. The final order is brush, the focused
    // mask, then the assists' masks in the order they were last added, so removed entries are
    // dropped and new masks are appended.
    for (const auto& l : host->current.locals) ++names[l.name];
    EXPECT_EQ(names["Clean Background"], 1);
    EXPECT_EQ(names["Sharpen Object"], 3); // a, b and the whole subject
    EXPECT_EQ(names["Mine"], 0);           // the user's inverted whole-subject mask went
    EXPECT_EQ(names["Mine too"], 1);       // an inverted mask with a focus stays
    EXPECT_EQ(local(0).name, "Brush");     // the others keep their order
    const LocalAdjustment& background = local(2);
    EXPECT_EQ(background.name, "Clean Background");
    EXPECT_EQ(*background.mask.get<SubjectMask>(), (SubjectMask{true, 0.5, std::nullopt}));
    EXPECT_EQ(host->current.locals.back().mask.get<SubjectMask>()->focusPoint, std::nullopt);
}

TEST_F(Assists, TheMaskIsKeptBeforeTheLocalIsAdded) {
    // The cached result must record the selected URL and the clicked focus, and the provider must
    // have been asked for exactly one subject route at that point.
    actions->addSharpenObject(NormPoint(0.4, 0.5));
    finish();
    EXPECT_EQ(host->calls, (std::vector<std::string>{"cache", "update"}));
    ASSERT_EQ(host->cached.size(), 1u);
    EXPECT_EQ(host->cached[0].kind, VisionMaskStatus::coverage);
    EXPECT_EQ(host->cached[0].url, fs::path("/photos/a.jpg"));
    EXPECT_EQ(host->cached[0].focus, NormPoint(0.4, 0.5));
    EXPECT_EQ(provider->routes(), std::vector<VisionMaskRoute>{VisionMaskRoute::subject(NormPoint(0.4, 0.5))});
}

TEST_F(Assists, NoSubjectLeavesTheRecipeAndSaysWhy) {
    struct Case {
        const char* miss;
        std::function<void()> run;
        test::FakeSubjectMaskProvider::Answer answer;
        bool disarmsPicking;
    };
    using Answer = test::FakeSubjectMaskProvider::Answer;
    // Sharpen Object at a point with an empty answer, on the whole subject with no answer
    // available, and Clean Background with an empty answer. Each has its own hint lasting 3.5 s;
    // only the Sharpen Object calls disarm object picking.
    const std::vector<Case> cases{
        {"No subject found there — click directly on the animal",
         [&] { actions->addSharpenObject(NormPoint(0.5, 0.1)); }, Answer::empty, true},
        {"No subject found — use Tap Object and click directly on the animal",
         [&] { actions->addSharpenObject(std::nullopt); }, Answer::unavailable, true},
        {"No subject found — can't isolate the background", [&] { actions->cleanBackground(); }, Answer::empty, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.miss);
        provider->answer = c.answer;
        host->placingObject = true;
        c.run();
        EXPECT_TRUE(host->detectingSubject);
        finish();
        EXPECT_FALSE(host->detectingSubject);
        EXPECT_EQ(host->updates, 0);
        EXPECT_TRUE(host->cached.empty());
        EXPECT_EQ(host->status(), std::optional<std::string>(c.miss));
        EXPECT_EQ(statusLifetime(), 3.5);
        EXPECT_EQ(host->placingObject, !c.disarmsPicking); // every sharpen-object call ends picking
    }
}

TEST_F(Assists, ALateSubjectResultClearsItsProgressAndWritesNothing) {
    // When the selection moves before the subject result lands, the progress text is withdrawn
    // only if it is still shown; a newer "Opened b" must survive.
    for (bool replaced : {false, true}) {
        SCOPED_TRACE(replaced);
        host->url = fs::path("/photos/a.jpg");
        actions->cleanBackground();
        EXPECT_EQ(host->status(), std::optional<std::string>("Finding subject…"));
        host->url = fs::path("/photos/b.jpg");
        if (replaced) host->line.setStatusMessage(std::string("Opened b"));
        finish();
        EXPECT_FALSE(host->detectingSubject);
        EXPECT_EQ(host->updates, 0);
        EXPECT_TRUE(host->cached.empty());
        EXPECT_EQ(host->status(), replaced ? std::optional<std::string>("Opened b") : std::nullopt);
    }
}

TEST_F(Assists, SubjectAssistsWithoutAnImageStaySilent) {
    // Without a base, the subject assists post nothing and queue nothing, yet Sharpen Object still
    // disarms its picker.
    host->baseImage.reset();
    actions->cleanBackground();
    actions->addSharpenObject(NormPoint(0.5, 0.5));
    EXPECT_FALSE(host->placingObject);
    EXPECT_FALSE(host->detectingSubject);
    EXPECT_EQ(host->posts, 0);
    EXPECT_EQ(host->vision.pendingCount(), 0u);
}

// --- Lifetimes ------------------------------------------------------------------------------

TEST_F(Assists, AJobInFlightOutlivingTheAssistsOrTheHostDoesNothing) {
    // The vision job outlives its assists, so its result finds nothing to write to.
    actions->cleanBackground();
    actions.reset(); // the editor went away with its assists while Vision ran
    finish();
    EXPECT_EQ(host->updates, 0);
    EXPECT_TRUE(host->detectingSubject); // nobody is left to answer for

    // Starts again with a new provider, assists and host, then drops the host after the job has
    // posted its result to the main queue.
    SetUp();
    actions->autoTone();
    std::weak_ptr<FakeHost> weakHost = host;
    host->vision.runAll(); // the result is on its way to the main thread
    host.reset();
    // Expired here, so neither the assists nor the pending result hold the host strongly, and
    // runReady must cope with its absence.
    EXPECT_TRUE(weakHost.expired());
    queue.runReady(); // finds no host
}

TEST_F(Assists, AQueueThatNoLongerTakesWorkStillBringsTheFlagsDown) {
    // A queue that refuses submissions makes each assist lower its flag and withdraw its progress
    // text at once, with no edit.
    host->vision.shutdown();
    actions->autoTone();
    actions->autoEnhanceEyes();
    actions->cleanBackground();
    EXPECT_FALSE(host->analyzingAuto);
    EXPECT_FALSE(host->detectingEyes);
    EXPECT_FALSE(host->detectingSubject);
    EXPECT_EQ(host->updates, 0);
    EXPECT_EQ(host->status(), std::nullopt); // the subject progress text was withdrawn
}

TEST_F(Assists, WithoutAHostNothingHappens) {
    // Attaching an empty host turns every assist into a no-op, including disarming: the host keeps
    // all three pickers armed.
    actions->attach({});
    actions->autoTone();
    actions->autoEnhanceEyes();
    actions->cleanBackground();
    actions->addSharpenObject(std::nullopt);
    actions->sampleWhiteBalance(NormPoint(0.5, 0.5));
    actions->resetWhiteBalanceToAsShot();
    actions->addEnhanceEyes(NormPoint(0.5, 0.5));
    EXPECT_EQ(host->vision.pendingCount(), 0u);
    EXPECT_EQ(host->updates, 0);
    EXPECT_EQ(host->posts, 0);
    EXPECT_TRUE(host->placingObject && host->samplingWB && host->placingEye);
}

// The refusing host writes "Refused" itself, so any later status from an assist would replace it.
// Every case must leave "Refused" shown, select nothing, keep eye placement armed and add no
// local.
TEST_F(Assists, AnEditTheEditorRefusesIsNeitherSelectedNorReported) {
    host->refuse = true;
    // A blue sample so white balance tries an edit rather than finding nothing to change.
    host->baseImage = solid(0.3f, 0.4f, 0.8f); // a sample that asks for a change
    const std::vector<std::pair<const char*, std::function<void()>>> cases{
        {"tone", [&] { actions->autoTone(); }},
        {"white balance", [&] { actions->sampleWhiteBalance(NormPoint(0.5, 0.5)); }},
        {"eye by hand", [&] { actions->addEnhanceEyes(NormPoint(0.5, 0.5)); }},
        {"eyes found",
         [&] {
             eyes = {{NormPoint(0.4, 0.2), 0.95, EyeSource::face}};
             actions->autoEnhanceEyes();
         }},
        {"no eyes found",
         [&] {
             eyes = {};
             actions->autoEnhanceEyes();
         }},
        {"sharpen object", [&] { actions->addSharpenObject(NormPoint(0.5, 0.5)); }},
        {"clean background", [&] { actions->cleanBackground(); }},
    };
    for (const auto& [name, run] : cases) {
        SCOPED_TRACE(name);
        // Clearing first means that "Refused" showing afterwards comes from this case.
        host->line.setStatusMessage(std::nullopt);
        host->placingEye = true;
        run();
        finish();
        EXPECT_EQ(host->status(), std::optional<std::string>("Refused"));
        EXPECT_EQ(host->selected, std::nullopt);
        EXPECT_TRUE(host->placingEye);
        EXPECT_TRUE(host->current.locals.empty());
    }
}

// --- Failures -------------------------------------------------------------------------------

// A subject provider whose every evaluation throws, as OpenCV does on an image it refuses.
class ThrowingAssistSubjects final : public SubjectMaskProvider {
public:
    // Both entry points throw, so the subject assists fail whichever one they call.
    SubjectMasks masks(const image::Image&, const std::vector<VisionMaskRoute>&) const override {
        throw std::runtime_error("subject evaluation refused the image");
    }
    VisionMaskResult evaluate(const image::Image&, const VisionMaskRoute&) const override {
        throw std::runtime_error("subject evaluation refused the image");
    }
};

// A render callback that throws, so any attempt to read the image's pixels fails inside the vision
// job.
void throwOnRender(const void*, float*, const float* const*, int, int, int) {
    throw std::runtime_error("the renderer refused the image");
}

// An analysis that throws on the vision queue ends neither the job nor the program: the
// running flags come down, nothing is written, the failure is logged, and each assist
// says what it says when it finds nothing.
TEST_F(Assists, AnAnalysisThatThrowsIsToldAsFindingNothing) {
    VisionAIEnhanceActions::Services services;
    services.subjects = std::make_shared<ThrowingAssistSubjects>();
    services.detectEyes = [](const image::Image&) -> std::vector<EyeCandidate> {
        throw std::runtime_error("eye detection refused the image");
    };
    // Replaces the fixture's assists with ones whose subject and eye services both throw.
    actions = VisionAIEnhanceActions::make(queue, services);
    actions->attach(host);
    const image::Image plain = solid(0.3f, 0.4f, 0.8f);
    // Wraps the blue square in a node that renders through throwOnRender, keeping the same extent;
    // the tone, levels and white-balance cases switch to it, since they render the base rather
    // than calling a service.
    const image::Image unrenderable(image::plainPointNode("throwOnRender", {plain.node()}, plain.extent(), throwOnRender));

    struct Case {
        const char* name;
        std::function<void()> run;
        std::optional<std::string> status; // after the result
        std::size_t locals;                // then in the recipe
    };
    // Subject failures give the same hints as an empty answer, and failed eye detection still
    // places the centre mask. Tone, levels and white balance end silent, with globals left at
    // their defaults.
    const std::vector<Case> cases{
        {"sharpen object at a point", [&] { actions->addSharpenObject(NormPoint(0.5, 0.5)); },
         "No subject found there — click directly on the animal", 0},
        {"sharpen the whole subject", [&] { actions->addSharpenObject(std::nullopt); },
         "No subject found — use Tap Object and click directly on the animal", 0},
        {"clean background", [&] { actions->cleanBackground(); }, "No subject found — can't isolate the background",
         0},
        {"automatic eyes", [&] { actions->autoEnhanceEyes(); },
         "Couldn’t find an eye — placed a mask at center; drag it over the eye", 1},
        {"auto tone",
         [&] {
             host->baseImage = unrenderable;
             actions->autoTone();
         },
         std::nullopt, 0},
        {"auto levels",
         [&] {
             host->baseImage = unrenderable;
             actions->autoLevels();
         },
         std::nullopt, 0},
        {"white balance sample",
         [&] {
             host->baseImage = unrenderable;
             actions->sampleWhiteBalance(NormPoint(0.5, 0.5));
         },
         std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host->current = EditRecipe();
        host->baseImage = plain;
        host->line.setStatusMessage(std::nullopt);
        // Captures the log for this case only; each failure must log exactly one message on the
        // "Assists" channel carrying the thrown text.
        log::CapturedLog log;
        c.run();
        finish();
        EXPECT_FALSE(host->detectingSubject || host->detectingEyes || host->analyzingAuto);
        // The kind shown when the tone or levels analysis started has to be taken back when it
        // fails.
        EXPECT_EQ(host->activeAutoKind, std::nullopt); // nothing applied, nothing shown as applied
        EXPECT_TRUE(host->cached.empty());
        EXPECT_EQ(host->current.locals.size(), c.locals);
        EXPECT_EQ(host->current.global, GlobalAdjustments());
        EXPECT_EQ(host->status(), c.status);
        const auto logged = log.messages("Assists");
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_NE(logged[0].find("refused the image"), std::string::npos);
    }
}

// --- The real detectors ---------------------------------------------------------------------

// The astronaut's eyes are her face's; the cat's, whose head fills the frame, are found in
// the upper part of the subject (read off the photograph: (170, 114) and (318, 138) of
// 451 × 300).
TEST_F(Assists, TheLiveServiceFindsEyesAndSubjects) {
    struct Case {
        const char* photo;
        std::vector<NormPoint> eyes;
        double tolerance;
    };
    // Expected eye centres in normalised coordinates, in the order the masks are placed; the
    // tolerance is a Euclidean distance in those units.
    const Case cases[] = {
        {"astronaut.png", {NormPoint(0.39, 0.20), NormPoint(0.48, 0.20)}, 0.05},
        {"chelsea.png", {NormPoint(170.0 / 451, 114.0 / 300), NormPoint(318.0 / 451, 138.0 / 300)}, 0.03},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.photo);
        auto decoded = imageio::readImage(fs::path(VESK_VISION_FIXTURES) / c.photo);
        ASSERT_TRUE(decoded);
        host->current = EditRecipe();
        // Wraps the decoded pixel buffer as the base image the assists will analyse.
        host->baseImage = image::Image::fromBuffer(std::make_shared<const image::PixelBuffer>(std::move(*decoded)));
        // Real eye detection and the real subject provider, rebuilt and attached for each photo.
        actions = VisionAIEnhanceActions::live(queue, VisionSubjectMaskProvider::live());
        actions->attach(host);
        actions->autoEnhanceEyes();
        finish();
        ASSERT_EQ(host->current.locals.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            const NormPoint centre = local(i).mask.get<RadialMask>()->center;
            EXPECT_LT(std::hypot(centre.x - c.eyes[i].x, centre.y - c.eyes[i].y), c.tolerance) << i;
        }
        EXPECT_EQ(host->status(), std::optional<std::string>("Placed 2 eye masks"));

        // With eye masks already present, Clean Background appends a third local and clears the
        // status line on success.
        actions->cleanBackground();
        finish();
        ASSERT_EQ(host->current.locals.size(), 3u);
        EXPECT_EQ(local(2).name, "Clean Background");
        EXPECT_EQ(host->status(), std::nullopt);
    }
}

} // namespace
