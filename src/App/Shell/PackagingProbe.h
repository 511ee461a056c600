#pragma once
// The print-and-exit probes that packaging checks use without a window:
//   VESK_PRINT_PUBLIC_PRODUCT_NAME=1   the product name
//   VESK_L10N_SMOKE=1                  whether the string tables load
//   VESK_PRINT_SUPPORTED_EXTENSIONS=1  the supported extensions, one a line
// Checked in that order; the first set to exactly "1" answers and the process ends.
// They run before anything of the user interface exists, so they work without a
// display.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "Localization/L10n.h"

namespace vesk::PackagingProbe {

using Environment = std::map<std::string, std::string>;

struct Answer {
    std::string standardOutput;
    std::string standardError; // only when the answer cannot be given
    int exitStatus = 0;
};

// The environment of this process.
Environment processEnvironment();

// The answer of the first probe that is asked for, or nothing. `resources` is where
// the resource folder was found (or why not) and `locale` the user's locale.
std::optional<Answer> answer(const Environment& environment, const ResourceResolution& resources,
                             const std::string& locale);

// Answers and ends the process when a probe is asked for; returns otherwise.
void runIfRequested(const Environment& environment = processEnvironment());

} // namespace vesk::PackagingProbe
