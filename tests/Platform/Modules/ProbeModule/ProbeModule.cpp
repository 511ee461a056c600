#include "ProbeModule/ProbeModule.h"

#include "Platform/Modules/ProgramModule.h"

namespace {

int probeAnswer() { return vesk::test::kProbeAnswer; }

constexpr vesk::test::ProbeFunctions kProbeFunctions{probeAnswer};

} // namespace

VESK_MODULE_ENTRY const void* vesk_test_probe() { return &kProbeFunctions; }
// An entry that gives nothing, as a broken module's would.
VESK_MODULE_ENTRY const void* vesk_test_probe_empty() { return nullptr; }
