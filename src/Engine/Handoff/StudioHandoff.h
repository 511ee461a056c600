#pragma once
// The culling hand-off protocol in one include: formats, places, file primitives,
// claim reading and request merging, the consume run, delivery and acknowledgement,
// the backlog's maintenance and diagnostics.

#include "Engine/Handoff/Backlog.h"
#include "Engine/Handoff/ClaimReading.h"
#include "Engine/Handoff/ConsumeRun.h"
#include "Engine/Handoff/Delivery.h"
#include "Engine/Handoff/FileAvailability.h"
#include "Engine/Handoff/HandoffFiles.h"
#include "Engine/Handoff/HandoffFormats.h"
#include "Engine/Handoff/HandoffPlaces.h"
#include "Engine/Handoff/HandoffTypes.h"
#include "Engine/Handoff/RequestMerging.h"
