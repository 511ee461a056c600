// The order between the editor's kinds of background work: slider feedback first,
// thumbnails last.

#include <gtest/gtest.h>

#include "Editor/Runtime/BackgroundWorkPriority.h"

namespace vesk {
namespace {

TEST(BackgroundWorkPriority, TheRenderQueueOutranksEverythingAndThumbnailsComeLast) {
    using P = BackgroundWorkPriority;
    struct Kind {
        const char* name;
        QualityOfService qos;
    };
    // Work the user waits for on the selected photo: below the render queue, above
    // the thumbnails.
    const Kind waitedFor[] = {{"baseDecode", P::baseDecode}, {"tiles", P::tiles}, {"histogram", P::histogram}};
    for (const Kind& k : waitedFor) {
        SCOPED_TRACE(k.name);
        EXPECT_LT(niceValueFor(P::previewRender), niceValueFor(k.qos));
        EXPECT_LT(niceValueFor(k.qos), niceValueFor(P::thumbnails));
    }
    EXPECT_EQ(niceValueFor(P::previewRender), 0) << "the render queue keeps the process's own priority";
}

} // namespace
} // namespace vesk
