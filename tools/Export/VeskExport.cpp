// vesk-export: the export controller without a window.
//
//   vesk-export --out DIR [--format jpeg|heic|tiff16] [--scale F (1 to 4)] [--method fast|ai] IMAGE…
//   vesk-export --help
//
// The images are the selection, the folder picker answers DIR, and the settings come
// from the standard preference store, exactly as in the editor; the store is only read. Every status line the
// controller posts is printed on standard output; each photo that was not written is
// named on standard error with the reason. Exits 0 when every photo was written (or
// after --help), 1 when any failed or the export was refused or blocked, 2 on bad
// arguments, a --scale outside what the export honours among them (nothing is
// written). `--method ai` without the enlargement model installed says so on standard
// error, and the photos are enlarged with the fallback, as in the editor.

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoreApplication>

#include "Editor/Export/ExportController.h"
#include "Engine/Models/ModelCatalogue.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/AppPaths.h"
#include "Engine/Develop/DevelopStages.h"
#include "Engine/Enhance/EnhanceEngines.h"
#include "Engine/Export/ExportPreferences.h"
#include "Engine/Export/ImageExporter.h"
#include "Platform/Image/RenderContext.h"
#include "Platform/Preferences/Preferences.h"
#include "Engine/Vision/VisionMaskProviders.h"
#include "Platform/Text/TextLine.h"

namespace fs = std::filesystem;
using namespace vesk;

namespace {

constexpr const char* kUsage =
    "usage: vesk-export --out DIR [--format jpeg|heic|tiff16] [--scale F (1 to 4)] [--method fast|ai] IMAGE…\n";

static_assert(UpscaleEngine::maxFactor == 4.0, "the usage line and the --scale message name the range");

int usage(const char* why) {
    std::fprintf(stderr, "vesk-export: %s\n%s", why, kUsage);
    return 2;
}

// --help anywhere before "--" asks for the usage alone, whatever else is there.
bool helpRequested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") return false;
        if (arg == "--help") return true;
    }
    return false;
}

struct Arguments {
    fs::path out;
    ExportFormat format = ExportFormat::jpeg;
    std::optional<double> scale;
    std::optional<UpscaleMethod> method;
    std::vector<fs::path> images;
};

// The editor as the controller sees it: the images selected, all decoded and editable,
// nothing pending; status lines go to standard output.
class CommandLineHost final : public ExportHost {
public:
    CommandLineHost(std::vector<fs::path> images, std::function<void()> afterStatus)
        : images_(std::move(images)), afterStatus_(std::move(afterStatus)) {}
    using StatusPosting::postStatus;
    void postStatus(std::optional<std::string> message, std::optional<double>) override {
        if (message) {
            std::fwrite(message->data(), 1, message->size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
        afterStatus_();
    }
    // Each photo that was not written, with why, on standard error.
    void exportFailed(const fs::path& photo, const std::string& reason) override {
        std::fprintf(stderr, "vesk-export: %s: %s\n", escapedText(photo.filename().string()).c_str(), reason.c_str());
        std::fflush(stderr);
    }
    std::vector<fs::path> effectiveSelection() const override { return images_; }
    std::vector<fs::path> visibleImages() const override { return images_; }
    std::set<fs::path> decodeFailedURLs() const override { return {}; }
    bool selectedImageIsEditable() const override { return true; }
    std::optional<fs::path> folder() const override { return std::nullopt; }
    void flushPendingSave() override {}
    std::optional<std::string> uncommittedFailure(const std::vector<fs::path>&) const override { return std::nullopt; }

private:
    std::vector<fs::path> images_;
    std::function<void()> afterStatus_;
};

} // namespace

int main(int argc, char** argv) {
    if (helpRequested(argc, argv)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // No window here to keep responsive: the exports render on every core.
    image::RenderContext::shareEveryCore();
    Arguments args;
    bool haveOut = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto value = [&]() -> std::optional<std::string_view> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string_view(argv[++i]);
        };
        if (arg == "--out") {
            auto v = value();
            if (!v || v->empty()) return usage("--out needs a folder");
            args.out = fs::path(std::string(*v));
            haveOut = true;
        } else if (arg == "--format") {
            auto v = value();
            if (!v) return usage("--format needs a value");
            if (*v == "jpeg") args.format = ExportFormat::jpeg;
            else if (*v == "heic") args.format = ExportFormat::heic;
            else if (*v == "tiff16") args.format = ExportFormat::tiff16;
            else return usage("--format is jpeg, heic or tiff16");
        } else if (arg == "--scale") {
            auto v = value();
            if (!v) return usage("--scale needs a number");
            double f = 0;
            const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), f);
            if (ec != std::errc() || end != v->data() + v->size() || !std::isfinite(f))
                return usage("--scale needs a number");
            // The export would quietly bring any other factor into this range and write a
            // file of another size than asked.
            if (f < 1 || f > UpscaleEngine::maxFactor) return usage("--scale is a factor from 1 to 4");
            args.scale = f;
        } else if (arg == "--method") {
            auto v = value();
            if (!v) return usage("--method needs a value");
            auto m = upscaleMethodFromRawValue(*v);
            if (!m) return usage("--method is fast or ai");
            args.method = m;
        } else if (arg.size() > 1 && arg.front() == '-' && arg != "--") {
            return usage("unknown option");
        } else {
            if (arg == "--") {
                for (++i; i < argc; ++i) args.images.emplace_back(argv[i]);
                break;
            }
            args.images.emplace_back(std::string(arg));
        }
    }
    if (!haveOut) return usage("--out is required");
    if (args.images.empty()) return usage("no images given");
    if (args.method == UpscaleMethod::ai && !models::ModelStore::hasRealESRGAN()) {
        const auto& names = models::ModelStore::modelNames(models::Model::realESRGAN);
        std::fprintf(stderr,
                     "vesk-export: --method ai: the %.*s model is not installed (no %.*s in %s); photos are "
                     "enlarged with Lanczos instead\n",
                     int(names.displayName.size()), names.displayName.data(), int(names.packageFileName.size()),
                     names.packageFileName.data(), models::ModelStore::modelsDirectory().c_str());
    }

    std::error_code ec;
    const fs::path out = fs::absolute(args.out, ec);
    std::vector<fs::path> images;
    for (const auto& image : args.images) images.push_back(fs::absolute(image, ec).lexically_normal());

    auto preferences = Preferences::atFile(paths::preferencesFile());
    // The watermark is drawn with Qt's painter, which needs a GUI application (there is
    // no display here). Without a watermark a core application serves, and Qt Gui, with
    // the many libraries it loads, is never loaded.
    std::unique_ptr<QCoreApplication> app;
    if (ExportWatermarkPreferences::resolved(*preferences).enabled) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        app.reset(text::makeTextApplication(argc, argv));
        if (!app) {
            std::fprintf(stderr, "vesk-export: the watermark cannot be drawn: %s\n", text::unavailableReason().c_str());
            return 1;
        }
    }
    if (!app) app = std::make_unique<QCoreApplication>(argc, argv);
    QtMainQueue mainQueue;

    auto preparation = ExportController::Preparation::withPicker(
        [out](const ExportController::DestinationRequest&) { return std::optional<fs::path>(out); }, preferences,
        // The editor's own stages, vision included: a subject or person mask is developed
        // here exactly as in the editor, never silently left out.
        std::make_shared<const DevelopStages>(DevelopStages::standard(VisionSubjectMaskProvider::live())));
    auto written = std::make_shared<std::atomic<long long>>(0);
    auto exportImage = preparation.exportImage;
    preparation.exportImage = [exportImage, written](const EditRecipe& recipe, const fs::path& source,
                                                     const fs::path& folder, ExportFormat format,
                                                     std::optional<double> scale, std::optional<UpscaleMethod> method,
                                                     std::stop_token stop) {
        auto output = exportImage(recipe, source, folder, format, scale, method, stop);
        written->fetch_add(1);
        return output;
    };
    // The export settings are the editor's, read from its store; the folder the
    // controller remembers stays in memory, so the editor's next export still opens in
    // the folder its user last chose, not in this run's --out.
    ExportController controller(mainQueue, std::move(preparation), Preferences::inMemory());
    const auto quitWhenDone = [&] {
        mainQueue.post([&] {
            if (!controller.hasActiveExportTask()) app->quit();
        });
    };
    auto host = std::make_shared<CommandLineHost>(images, quitWhenDone);
    controller.attach(host);

    controller.requestExport(ExportScope::selected, args.format, args.scale, args.method);
    if (!controller.hasActiveExportTask()) return 1;
    app->exec();
    controller.waitForBatchThread();
    return written->load() == static_cast<long long>(images.size()) ? 0 : 1;
}
