/*
 * Tests set the host's public fields and call the coordinator, which reads those fields through
 * the getters. The coordinator's work then waits on the manual queues until the test runs them.
 * settle() runs everything that is queued. finishOneRenderJob() runs a single job and its
 * main-thread hand-back, so a test can stop between a result and the next build. Results are read
 * back through the engine's records, the host's recorded mask asks and the coordinator's render
 * output.
 */
#pragma once
// The editor as a plain record for the coordinator's tests, and a fixture that wires a
// coordinator to a fake engine, a virtual-time main queue and manual serial queues.

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Editor/Preview/PreviewRenderCoordinator.h"
#include "Editor/Runtime/StatusLine.h"
#include "Editor/Preview/FakePreviewEngine.h"

namespace vesk::test {

// Every getter returns its public field as it stands, so a test changes what the coordinator reads
// just by assigning. Zoom is fixed: never zoomed, a 2048 tile edge and the full frame as the
// visible region.
class FakePreviewHost final : public PreviewRenderHost {
public:
    // The StatusLine is built on the test's own main queue, the same one the fixture hands the
    // coordinator.
    explicit FakePreviewHost(MainQueue& queue) : status(queue) {}

    EditRecipe recipeValue;
    bool croppingValue = false;
    bool showBeforeValue = false;
    bool showSplitCompareValue = false;
    bool overlayValue = false;
    std::optional<std::ptrdiff_t> selectedMaskIndexValue;
    bool curveBackdropValue = false;
    std::optional<FileURL> selected;
    SubjectMasks masks;
    std::optional<FileURL> masksURL;
    long long maskGeneration = 0;
    StatusLine status;

    struct MaskAsk {
        FileURL url;
        std::vector<VisionMaskRoute> foci;
    };
    // maskAsks and maskAskWidths grow together, one entry per computeSubjectMasksIfNeeded call, so
    // index i of both describes the same ask.
    std::vector<MaskAsk> maskAsks;
    std::vector<double> maskAskWidths; // the width of the picture each ask was made from

    EditRecipe recipe() const override { return recipeValue; }
    bool cropping() const override { return croppingValue; }
    bool showBefore() const override { return showBeforeValue; }
    bool showSplitCompare() const override { return showSplitCompareValue; }
    bool maskOverlayVisibleInPreview() const override { return overlayValue; }
    std::optional<std::ptrdiff_t> selectedMaskIndex() const override { return selectedMaskIndexValue; }
    bool curveBackdropOnScreen() const override { return curveBackdropValue; }
    std::optional<FileURL> selectedURL() const override { return selected; }
    bool isZoomed() const override { return false; }
    double zoomTileMaxEdge() const override { return 2048; }
    NormRect zoomVisibleRegion() const override { return NormRect::full(); }
    SubjectMasks subjectMasks() const override { return masks; }
    std::optional<FileURL> subjectMasksURL() const override { return masksURL; }
    long long subjectMaskGeneration() const override { return maskGeneration; }
    // Only records the ask. No masks are produced, so masks stays whatever the test put there.
    void computeSubjectMasksIfNeeded(const image::Image& base, const FileURL& url,
                                     const std::vector<VisionMaskRoute>& foci) override {
        maskAsks.push_back({url, foci});
        maskAskWidths.push_back(base.extent().width);
    }
    void postRenderStatus(const std::string& text) override { status.postRenderStatus(text); }
    void clearRenderStatus(const std::string& text) override { status.clearRenderStatus(text); }
};

// A recipe told apart by its global exposure.
inline EditRecipe recipeWithExposure(double ev) {
    EditRecipe r;
    r.global.exposureEV = ev;
    return r;
}

inline RenderRequest requestFor(EditRecipe recipe) {
    RenderRequest r;
    r.recipe = std::move(recipe);
    return r;
}

class PreviewFixture : public ::testing::Test {
protected:
    // Attaching at construction means every test has a host in place before its first render.
    PreviewFixture() { coordinator.attach(host); }

    // A decoded base for `url`, selected in the host.
    void installBase(const FileURL& url) {
        // Selecting the url as well keeps selectedURL and the base in agreement. The base is a
        // 36x24 image named after the url, made with the host's current raw parameters and a
        // 3600x2400 pixel size.
        host->selected = url;
        coordinator.setBaseForTesting(makeImage(36, 24, "base:" + url.string()), url, host->recipeValue.rawParams,
                                      PixelSize{3600, 2400});
    }
    // Runs render jobs and their hand-backs until nothing is left.
    void settle() {
        // Each round drains the render, decode and main queues. Work queued by that work, such as
        // a hand-back that builds the waiting request, is picked up in the next round. A round
        // that runs nothing ends it, and 100 busy rounds fail the test.
        for (int i = 0; i < 100; ++i) {
            const std::size_t ran = renderQueue->runAll() + decodeQueue->runAll() + main.runReady();
            if (ran == 0) return;
        }
        FAIL() << "the coordinator kept scheduling work";
    }
    // Runs exactly the oldest render job and then its hand-back.
    void finishOneRenderJob() {
        // Fails the test if no render job is queued. runReady then delivers that job's result but
        // leaves any job the hand-back submits unrun.
        ASSERT_TRUE(renderQueue->runOne());
        main.runReady();
    }
    double publishedExposure() {
        const auto recipe = engine->recipeOf(coordinator.renderOutput().preview());
        // Gives -1000 when nothing is published or the bitmap was not rendered by this engine, a
        // value no test recipe uses.
        return recipe ? recipe->global.exposureEV : -1000;
    }

    ManualMainQueue main;
    std::shared_ptr<ManualSerialQueue> renderQueue = std::make_shared<ManualSerialQueue>("app.zavon.vesk.render");
    std::shared_ptr<ManualSerialQueue> decodeQueue = std::make_shared<ManualSerialQueue>("app.zavon.vesk.decode");
    std::shared_ptr<FakePreviewEngine> engine = std::make_shared<FakePreviewEngine>();
    std::shared_ptr<FakePreviewHost> host = std::make_shared<FakePreviewHost>(main);
    // Declared last because members are initialised in declaration order, so the queues, engine
    // and host exist before the coordinator is built from them.
    PreviewRenderCoordinator coordinator{main, engine, {renderQueue, decodeQueue}};
};

} // namespace vesk::test
