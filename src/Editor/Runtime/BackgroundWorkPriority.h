#pragma once
// How urgent each kind of the editor's background work is, in one place, so that the
// order between them is deliberate and slider feedback is never starved:
//   1. the preview render queue (develop jobs, the before image): what the user sees
//      move while dragging a slider;
//   2. work on the selected photo that the user waits for: its base decode, the zoom
//      and crop tiles, the preview histogram;
//   3. filmstrip thumbnails, which only fill in what is off to the side.
// The value becomes the queue thread's nice value (SerialQueue), so a busy tile or
// thumbnail thread yields the processor to the render queue's thread. The data-parallel
// part of a render runs on the shared image context's worker threads, which this order
// does not reach.

#include "Platform/Dispatch/SerialQueue.h"

namespace vesk {

struct BackgroundWorkPriority {
    static constexpr QualityOfService previewRender = QualityOfService::userInteractive;
    static constexpr QualityOfService baseDecode = QualityOfService::userInitiated;
    static constexpr QualityOfService tiles = QualityOfService::userInitiated;
    static constexpr QualityOfService histogram = QualityOfService::userInitiated;
    static constexpr QualityOfService thumbnails = QualityOfService::utility;
};

} // namespace vesk
