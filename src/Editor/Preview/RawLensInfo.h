#pragma once
// What the decoder knows about a file's lens: its model name and whether the RAW
// decoder can correct it. Read once per photo switch, beside the base decode. The
// develop engine's own value, named for the preview.

#include "Engine/Develop/RAWPipeline.h"

namespace vesk {

using RawLensInfo = RAWPipeline::RAWLensInfo;

} // namespace vesk
