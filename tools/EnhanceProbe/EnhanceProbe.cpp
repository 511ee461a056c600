// enhance-probe: the export's deblur and enlargement on one image, with the installed
// models, from the command line.
//
//   enhance-probe IMAGE OUT.jpg [--upscale F] [--method fast|ai] [--deblur S]
//                 [--deblur-method off|deblurLite|ai]
//       runs the export's one-image pipeline on IMAGE with a recipe holding only these
//       settings (export settings at their defaults) and the live dependencies, writes
//       the JPEG to OUT.jpg and prints as its last line
//       deblur <requested> <availability> <adopted> upscale <requested> <availability>
//       <adopted> size <W>x<H>
//   enhance-probe --install realESRGAN|restormer FOLDER
//       runs the installation worker and prints installed, replaced or unchanged; else
//       the failure message, exit 1.
//
// It sits in bin/ beside the editor and the model compiler, which it starts the same
// way. Wrong arguments exit with 2; a failed export with 1.

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "Editor/Enhance/EnhancePresentation.h"
#include "Engine/Export/ExportPreferences.h"
#include "Engine/Export/ExportService.h"
#include "Engine/Models/ModelCatalogue.h"
#include "Engine/Develop/DevelopStages.h"

namespace fs = std::filesystem;
using namespace vesk;

namespace {

int usage(const char* why) {
    std::fprintf(stderr,
                 "enhance-probe: %s\nusage: enhance-probe IMAGE OUT.jpg [--upscale F] [--method fast|ai] "
                 "[--deblur S] [--deblur-method off|deblurLite|ai]\n"
                 "       enhance-probe --install realESRGAN|restormer FOLDER\n",
                 why);
    return 2;
}

std::optional<double> number(std::string_view text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

const char* name(UpscaleMethod m) { return m == UpscaleMethod::ai ? "ai" : "fast"; }
const char* name(DeblurMethod m) {
    switch (m) {
    case DeblurMethod::off: return "off";
    case DeblurMethod::deblurLite: return "deblurLite";
    case DeblurMethod::ai: return "ai";
    }
    return "?";
}
const char* name(UpscaleEngine::Path p) {
    switch (p) {
    case UpscaleEngine::Path::notApplied: return "notApplied";
    case UpscaleEngine::Path::realESRGAN: return "realESRGAN";
    case UpscaleEngine::Path::lanczos: return "lanczos";
    }
    return "?";
}
const char* name(DeblurEngine::Path p) {
    switch (p) {
    case DeblurEngine::Path::notApplied: return "notApplied";
    case DeblurEngine::Path::restormer: return "restormer";
    case DeblurEngine::Path::deblurLite: return "deblurLite";
    }
    return "?";
}

int install(std::string_view modelName, const std::string& folder) {
    const auto model = models::ModelStore::modelFromRawValue(modelName);
    if (!model) return usage("the model is realESRGAN or restormer");
    ModelInstallationWorker::Outcome outcome;
    std::thread([&] { outcome = ModelInstallationWorker::install(folder, *model); }).join();
    if (!outcome.success) {
        std::printf("%s\n", ModelInstallationPresentation::failureMessage(*model, outcome.failure).c_str());
        return 1;
    }
    std::printf("%s\n", std::string(models::ModelStore::installResultName(*outcome.success)).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--install") return install(argv[2], argv[3]);
    if (argc < 3) return usage("an image and an output file are needed");
    const fs::path image = argv[1], out = argv[2];
    EditRecipe recipe;
    recipe.upscale = {1, UpscaleMethod::fast};
    recipe.deblur = {0, DeblurMethod::off};
    for (int i = 3; i < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (i + 1 >= argc) return usage("a flag without its value");
        const std::string_view value = argv[i + 1];
        if (flag == "--upscale") {
            auto f = number(value);
            if (!f) return usage("--upscale takes a number");
            recipe.upscale.factor = *f;
        } else if (flag == "--method") {
            if (value != "fast" && value != "ai") return usage("--method is fast or ai");
            recipe.upscale.method = value == "ai" ? UpscaleMethod::ai : UpscaleMethod::fast;
        } else if (flag == "--deblur") {
            auto s = number(value);
            if (!s) return usage("--deblur takes a number");
            recipe.deblur.strength = *s;
            if (recipe.deblur.method == DeblurMethod::off) recipe.deblur.method = DeblurMethod::deblurLite;
        } else if (flag == "--deblur-method") {
            if (value == "off") recipe.deblur.method = DeblurMethod::off;
            else if (value == "deblurLite") recipe.deblur.method = DeblurMethod::deblurLite;
            else if (value == "ai") recipe.deblur.method = DeblurMethod::ai;
            else return usage("--deblur-method is off, deblurLite or ai");
        } else {
            return usage("unknown flag");
        }
    }

    // The export publishes into a folder: a private one beside OUT, whose one file then
    // becomes OUT.
    const fs::path parent = fs::absolute(out).parent_path();
    std::string pattern = (parent / ".enhance-probe-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "enhance-probe: cannot make a folder in %s\n", parent.c_str());
        return 1;
    }
    const fs::path scratch = pattern;

    ExportService::Dependencies d = ExportService::Dependencies::live(
        Preferences::inMemory(), std::make_shared<const DevelopStages>(DevelopStages::standard()));
    image::Rect encoded;
    const auto encode = d.encode;
    d.encode = [&](const image::Image& img, ExportFormat format, const ExportCompressionSpec& spec,
                   const std::optional<imageio::ImageMetadata>& metadata, std::stop_token stop) {
        encoded = img.extent();
        return encode(img, format, spec, metadata, stop);
    };
    std::optional<ExportService::Output> output;
    std::string failure;
    // Models never run on the main thread: the pipeline runs on a worker, as in the editor.
    std::thread([&] {
        try {
            output = ExportService::exportImage(d, recipe, image, scratch, ExportFormat::jpeg, std::nullopt,
                                                std::nullopt);
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }).join();
    std::error_code ec;
    if (output) fs::rename(output->url, out, ec);
    fs::remove_all(scratch);
    if (!output || ec) {
        std::fprintf(stderr, "enhance-probe: %s\n", output ? ec.message().c_str() : failure.c_str());
        return 1;
    }
    const auto& p = output->processing;
    std::printf("deblur %s %s %s upscale %s %s %s size %lldx%lld\n", name(p.deblur.requested),
                std::string(models::rawValue(p.deblur.modelAvailability)).c_str(), name(p.deblur.adopted),
                name(p.upscale.requested), std::string(models::rawValue(p.upscale.modelAvailability)).c_str(),
                name(p.upscale.adopted), (long long)std::llround(encoded.width), (long long)std::llround(encoded.height));
    return 0;
}
