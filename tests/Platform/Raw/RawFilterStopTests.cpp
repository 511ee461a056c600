// A decode asked to stop: it gives up early with ECANCELED and never hands back a
// partial image, wherever the request lands.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <stop_token>
#include <thread>

#include "DngWriter.h"
#include "Platform/Raw/RawFilter.h"
#include "TestSupport/TempDir.h"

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

    int cancelled = 0;
    for (int delayUs : {0, 200, 1000, 3000, 8000, 20000, 60000, 200000}) {
        raw::RawFilter filter = filterWithDetail(path);
        std::stop_source stop;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            stop.request_stop();
        });
        auto out = filter.outputImage(stop.get_token());
        stopper.join();
        if (out) {
            // Finished before the request: the whole picture, exactly.
            ASSERT_EQ(out->width, whole->width) << delayUs;
            ASSERT_EQ(out->height, whole->height) << delayUs;
            EXPECT_EQ(out->pixels, whole->pixels) << delayUs;
        } else {
            EXPECT_TRUE(isCancellation(out.error())) << delayUs << ": " << out.error().message;
            ++cancelled;
        }
    }
    EXPECT_GT(cancelled, 0) << "an early request stops the decode";
}
