// vesk-model-compile --scale 1|4 PACKAGE OUTPUT
// Checks a copy of a model package and writes its compiled folder (see
// Platform/ML/ModelCompilation.h). The editor starts it under time and memory limits;
// exit status 0 when OUTPUT was written, 1 when the package was refused, 2 for misuse.

#include <cstdio>
#include <string>
#include <string_view>

#include "Platform/ML/ModelCompilation.h"

int main(int argc, char** argv) {
    if (argc != 5 || std::string_view(argv[1]) != "--scale") {
        std::fputs("usage: vesk-model-compile --scale 1|4 PACKAGE OUTPUT\n", stderr);
        return 2;
    }
    const std::string_view scale = argv[2];
    if (scale != "1" && scale != "4") {
        std::fputs("vesk-model-compile: the scale must be 1 or 4\n", stderr);
        return 2;
    }
    if (auto error = vesk::ml::compilePackage(argv[3], argv[4], scale == "4" ? 4 : 1)) {
        std::fprintf(stderr, "vesk-model-compile: %s\n", error->c_str());
        return 1;
    }
    return 0;
}
