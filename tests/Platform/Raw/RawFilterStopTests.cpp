// A decode asked to stop: it gives up early with ECANCELED and never hands back a
// partial image, wherever the request lands.

#include <gtest/gtest.h>

#include <cerrno>
#include <stop_token>

#include <tbb/global_control.h>

#include "DngWriter.h"
#include "Platform/Raw/RawFilter.h"
#include "TestSupport/TempDir.h"
#include "TestSupport/WorkerJoin.h"

using namespace vesk;
namespace fs = std::filesystem;

namespace {

fs::path writeScene(const test::TempDir& dir, int width, int height) {
    test::DngOptions o;
    o.width = width;
    o.height = height;
    o.scene = [](int x, int y, int c) { return 0.1 + 0.8 * ((x * 3 + y * 5 + c * 7) % 64) / 64.0; };
    const fs::path path = dir / "scene.dng";
    test::writeDng(path, o);
    return path;
}

raw::RawFilter filterWithDetail(const fs::path& path) {
    auto f = raw::RawFilter::create(path);
    EXPECT_TRUE(f) << f.error().message;
    // Every sweep on: noise reduction and sharpening as well as demosaicking.
    f->setLuminanceNoiseReductionAmount(0.5f);
    f->setColorNoiseReductionAmount(0.5f);
    f->setSharpnessAmount(0.5f);
    return std::move(*f);
}

bool isCancellation(const Error& e) { return e.code == ErrorCode::fileReadFailed && e.sysErrno == ECANCELED; }

} // namespace

TEST(RawFilterStop, AStopRequestedBeforehandDecodesNothing) {
    test::TempDir dir;
    const fs::path path = writeScene(dir, 64, 48);
    std::stop_source stop;
    stop.request_stop();
    raw::RawFilter filter = filterWithDetail(path);
    auto out = filter.outputImage(stop.get_token());
    ASSERT_FALSE(out);
    EXPECT_TRUE(isCancellation(out.error())) << out.error().message;
}

TEST(RawFilterStop, AStopAtAnyMomentEndsWithTheWholeImageOrNothing) {
    test::TempDir dir;
    const int w = 1200, h = 800;
    const fs::path path = writeScene(dir, w, h);
    // The same decode undisturbed, for comparison.
    raw::RawFilter reference = filterWithDetail(path);
    auto whole = reference.outputImage();
    ASSERT_TRUE(whole) << whole.error().message;

    // The stop is requested from inside the decode's own work, as the n-th helper thread
    // joins it: early in the first sweeps for small n, deeper for larger ones. No sleeps,
    // so the load of the machine changes where it lands, never what may come back. A
    // helper may also join just after the decode's last look at the stop: what comes back
    // is judged, whole or nothing, and an early stop must have ended some decode.
    // The helpers exist however few processors the test may use: with one, the pool
    // would otherwise have no helper at all, and no stop would ever be requested.
    const tbb::global_control helpers(tbb::global_control::max_allowed_parallelism, 4);
    int inside = 0;
    for (int n : {1, 2, 3, 5, 8, 13, 40, 200}) {
        raw::RawFilter filter = filterWithDetail(path);
        std::stop_source stop;
        Expected<image::PixelBuffer, Error> out = unexpected(makeError(ErrorCode::fileReadFailed, "not run"));
        const bool stopRequested = test::runWithTriggerOnJoin(
            4, n, [&] { stop.request_stop(); }, [&] { out = filter.outputImage(stop.get_token()); });
        if (!out) {
            // Stopped while it ran: nothing comes back, and only because it was asked to.
            ++inside;
            EXPECT_TRUE(stopRequested) << n;
            EXPECT_TRUE(isCancellation(out.error())) << n << ": " << out.error().message;
        } else {
            // Not stopped in time (or fewer helpers joined than n): the whole picture, exactly.
            ASSERT_EQ(out->width, whole->width) << n;
            ASSERT_EQ(out->height, whole->height) << n;
            EXPECT_EQ(out->pixels, whole->pixels) << n;
        }
    }
    // Helpers join every decode (a few times each), so the early ones are stopped.
    EXPECT_GT(inside, 0) << "no stop landed inside a decode";
}
