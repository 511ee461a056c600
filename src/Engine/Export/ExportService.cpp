#include "Engine/Export/ExportService.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "Engine/Develop/EditEngine.h"
#include "Engine/Develop/RAWPipeline.h"
#include "Engine/Export/ExportMetadata.h"
#include "Engine/Export/ExportPreferences.h"
#include "Engine/Export/ExportResize.h"
#include "Engine/Export/ImageExporter.h"
#include "Engine/Export/Watermark.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Text/TextLine.h"

namespace vesk {

namespace fs = std::filesystem;

const char* ExportError::what() const noexcept {
    switch (kind_) {
    case Kind::decodeFailed: return "the source could not be developed";
    case Kind::encodeFailed: return "the image could not be encoded";
    case Kind::lutUnavailable: return "the creative LUT could not be read";
    case Kind::sourceChanged: return "the source changed while it was exported";
    }
    return "the export failed";
}

namespace ExportService {

namespace {

// More numbered names than anyone keeps beside one photo: past it the folder is
// treated as unwritable rather than searched for ever.
constexpr long long kMaxCounter = 1'000'000;

[[noreturn]] void throwSystem(const char* what, const fs::path& path, int err) {
    throw ExportFileError(
        makeError(ErrorCode::fileWriteFailed, fmt::format("{} {}: {}", what, path.string(), std::strerror(err)), err));
}

// A new file in `folder` under a private name, created with 0666 less the umask, so the
// published file gets the permissions of any file the user makes. It is named as the
// atomic writer names its temporaries, so one that a killed export left behind is
// swept with theirs.
fs::path writeTemporary(const std::string& bytes, const fs::path& folder, const std::string& name) {
    for (int attempt = 0;; ++attempt) {
        const fs::path temporary = folder / files::atomicWriteTemporaryName(name, makeUuidString().substr(0, 6));
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            if (errno == EEXIST && attempt < 16) continue;
            throwSystem("cannot create a file in", folder, errno);
        }
        const auto fail = [&](const char* what) {
            const int err = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            throwSystem(what, temporary, err);
        };
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail("cannot write");
            }
            written += std::size_t(n);
        }
        if (::fsync(fd) != 0) fail("cannot sync");
        if (::close(fd) != 0) {
            const int err = errno;
            ::unlink(temporary.c_str());
            throwSystem("cannot close", temporary, err);
        }
        return temporary;
    }
}

// What tells one state of the source file from another: a file cut short or rewritten in
// place changes its size or modification time, one put in its place its device/inode.
struct SourceIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    friend bool operator==(const SourceIdentity& a, const SourceIdentity& b) {
        return a.device == b.device && a.inode == b.inode && a.size == b.size &&
               a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
    }
};

// Nothing when the file cannot be looked at; then it must not be found later either.
std::optional<SourceIdentity> sourceIdentity(const fs::path& source) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return std::nullopt;
    return SourceIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

} // namespace

double clampScale(double factor) {
    if (!std::isfinite(factor) || factor <= 1) return 1;
    return std::min(factor, UpscaleEngine::maxFactor);
}

double normalizedDeblurStrength(double strength) {
    if (!std::isfinite(strength) || strength <= 0) return 0;
    return std::min(strength, 1.0);
}

bool ProcessingRequest::matches(const UpscaleSpec& upscale, const DeblurSpec& deblur) const {
    return clampScale(upscale.factor) == upscaleFactor && upscale.method == upscaleMethod &&
           normalizedDeblurStrength(deblur.strength) == deblurStrength && deblur.method == deblurMethod;
}

Dependencies Dependencies::live(std::shared_ptr<Preferences> preferences,
                                std::shared_ptr<const DevelopStages> stages) {
    if (!stages) throw std::invalid_argument("the export was given no develop stages");
    Dependencies d;
    d.preferences = std::move(preferences);
    d.render = [stages = std::move(stages)](const EditRecipe& recipe,
                                            const fs::path& url) -> std::optional<image::Image> {
        auto developed = EditEngine::renderFromRAW(recipe, url, *stages);
        if (!developed)
            throw ExportError::decodeFailed(url.filename().string(), RAWPipeline::decoderReason(developed.error()),
                                            developed.error().code);
        // The chain passes the picture on without a table it could not load; an export
        // must not, or a photo without its look would be reported as exported.
        for (const DevelopIssue& issue : developed->diagnostics.issues)
            if (issue.kind == DevelopIssue::Kind::lutUnavailable) throw ExportError::lutUnavailable(issue.detail);
        return std::move(developed->image);
    };
    d.deblur = [](const image::Image& image, double strength, DeblurMethod method) {
        return DeblurEngine::deblurWithStatus(image, strength, method, DeblurEngine::Dependencies::live());
    };
    d.upscale = [](const image::Image& image, double factor, UpscaleMethod method) {
        return UpscaleEngine::upscaleWithStatus(image, factor, method, UpscaleEngine::Dependencies::live());
    };
    d.metadata = [](const fs::path& source) { return ExportMetadata::sanitizedProperties(source); };
    d.encode = [](const image::Image& image, ExportFormat format, const ExportCompressionSpec& compression,
                  const std::optional<imageio::ImageMetadata>& metadata, std::stop_token stop) {
        return ImageExporter::encode(image, format, compression, metadata, nullptr, stop);
    };
    return d;
}

std::string baseName(const fs::path& source) { return source.filename().replace_extension().string(); }

std::string candidateName(const std::string& base, std::string_view extension, long long counter) {
    if (counter == 0) return fmt::format("{}.{}", base, extension);
    return fmt::format("{}-{}.{}", base, counter, extension);
}

void createDestination(const fs::path& folder) {
    // mkdir applies the umask to 0777, as for any folder the user makes.
    auto made = files::createDirectories(folder, 0777);
    if (!made) throw ExportFileError(made.error());
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        throw ExportFileError(makeError(ErrorCode::fileWriteFailed,
                                        fmt::format("{} is not a folder", folder.string()), ENOTDIR));
}

fs::path publish(const std::string& bytes, const fs::path& folder, const std::string& base,
                 std::string_view extension, const std::function<void(const fs::path&)>& willPublish) {
    const fs::path temporary = writeTemporary(bytes, folder, candidateName(base, extension, 0));
    for (long long n = 0; n <= kMaxCounter; ++n) {
        const fs::path candidate = folder / candidateName(base, extension, n);
        if (willPublish) willPublish(candidate);
        auto renamed = files::renameNoReplace(temporary, candidate);
        if (renamed) {
            (void)files::syncDirectory(folder);
            return candidate;
        }
        if (renamed.error().code == ErrorCode::fileExists) continue;
        ::unlink(temporary.c_str());
        throw ExportFileError(renamed.error());
    }
    ::unlink(temporary.c_str());
    throw ExportFileError(makeError(ErrorCode::fileWriteFailed,
                                    fmt::format("no free name for {} in {}", base, folder.string()), EEXIST));
}

Output exportImage(const Dependencies& d, const EditRecipe& recipe, const fs::path& source, const fs::path& destination,
                   Format format, std::optional<double> scale, std::optional<UpscaleMethod> method,
                   std::stop_token stop) {
    // 1. The settings, anew for every file: a change saved during a batch applies from
    //    the next file.
    const Preferences& prefs = *d.preferences;
    const ExportCompressionSpec compression = ExportCompressionPreferences::resolved(prefs);
    const WatermarkSpec watermark = ExportWatermarkPreferences::resolved(prefs);
    const ExportResizeSpec resize = ExportResizePreferences::resolved(prefs);

    // 2. The full-resolution develop, before anything touches the file system. Its pixels
    //    may be read from the source until the encode ends (a mapped mosaic is read band
    //    by band), so the source is noted first and compared before publishing.
    const std::optional<SourceIdentity> sourceAtStart = sourceIdentity(source);
    std::optional<image::Image> developed = d.render(recipe, source);
    if (!developed) throw ExportError::decodeFailed(source.filename().string());
    if (stop.stop_requested()) throw ExportStopped();

    // 3. The enhance request, normalised.
    ProcessingRequest request;
    request.upscaleFactor = clampScale(scale.value_or(recipe.upscale.factor));
    request.upscaleMethod = method.value_or(recipe.upscale.method);
    request.deblurStrength = normalizedDeblurStrength(recipe.deblur.strength);
    request.deblurMethod = recipe.deblur.method;

    // 4–7. Deblur with the strength as stored (the engine clamps it), enlarge, resize, sharpen.
    DeblurEngine::Result deblurred = d.deblur(*developed, recipe.deblur.strength, recipe.deblur.method);
    UpscaleEngine::Result enlarged = d.upscale(deblurred.image, request.upscaleFactor, request.upscaleMethod);
    const auto finish = [&](const image::Image& enlargedImage) {
        image::Image picture = ExportResize::apply(resize.longEdge, enlargedImage);
        return ExportOutputSharpen::apply(resize.sharpen, picture);
    };
    image::Image picture = finish(enlarged.image);

    // 8–9. What a killed export left here goes first, once a minute per folder: a batch
    // into one folder lists it once, not once a photo.
    createDestination(destination);
    files::removeStaleTemporariesOnceAMinute(destination);
    const std::string base = baseName(source);

    // 10–11. Metadata, then the watermark with the copyright it names.
    const std::optional<imageio::ImageMetadata> metadata = d.metadata(source);
    const std::optional<std::string> copyright = WatermarkSpec::copyrightNotice(metadata);
    // A watermark with something to say but no way to draw it would leave the photo
    // unmarked while the export reported success.
    if (watermark.isEffective(copyright) && !text::isAvailable())
        throw std::runtime_error("the watermark cannot be drawn: " + text::unavailableReason());
    picture = WatermarkOverlay::apply(watermark, picture, copyright);

    // 12. Encode: TIFF once and without a limit; lossy formats under the stored limit.
    const ExportCompressionSpec spec = format == ExportFormat::tiff16
                                           ? ExportCompressionSpec(ExportCompressionSpec::defaultQuality, std::nullopt)
                                           : ExportCompressionSpec(compression.clampedQuality(), compression.maxBytes);
    // A cancel also reaches the model runs: their tiles still waiting for the model give up.
    const auto cancelRuns = [&] {
        for (const auto& run : {deblurred.modelRun, enlarged.modelRun})
            if (run) run->cancel.request_stop();
    };
    std::optional<std::stop_callback<std::function<void()>>> cancelling;
    cancelling.emplace(stop, cancelRuns);
    std::optional<std::string> bytes = d.encode(picture, format, spec, metadata, stop);

    // A model's tiles run while the encoder renders: one that failed there left a hole,
    // so the picture is made again without that model, and the report says it failed.
    // Every encode is checked after it ran, the encodes of a picture made again too (its
    // fresh enlargement run may fail in turn); each model fails at most once, so this ends.
    while (deblurred.modelFailedLater() || enlarged.modelFailedLater()) {
        // A run that a cancel stopped leaves holes as well: such a photo is not finished.
        if (stop.stop_requested()) {
            bytes.reset();
            break;
        }
        const bool deblurFailed = deblurred.modelFailedLater(), upscaleFailed = enlarged.modelFailedLater();
        cancelling.reset();
        if (deblurFailed)
            deblurred = DeblurEngine::afterModelFailure(*developed, recipe.deblur.strength, recipe.deblur.method);
        if (upscaleFailed)
            enlarged = UpscaleEngine::afterModelFailure(deblurred.image, request.upscaleFactor, request.upscaleMethod);
        else
            enlarged = d.upscale(deblurred.image, request.upscaleFactor, request.upscaleMethod);
        cancelling.emplace(stop, cancelRuns);
        picture = WatermarkOverlay::apply(watermark, finish(enlarged.image), copyright);
        bytes = d.encode(picture, format, spec, metadata, stop);
    }
    cancelling.reset();
    developed.reset();
    if ((!bytes || bytes->empty()) && stop.stop_requested()) throw ExportStopped();
    if (!bytes || bytes->empty()) throw ExportError::encodeFailed();
    // A source cut short under its map reads as zeros, one rewritten as a mix of both
    // files: such a picture is not the photo, and no read along the way could tell.
    if (sourceIdentity(source) != sourceAtStart) throw ExportError::sourceChanged(source.filename().string());

    // 13–14. Publish without ever replacing a file.
    Output out;
    out.url = publish(*bytes, destination, base, fileExtension(format), d.willPublish);
    out.processing = ProcessingReport{request, enlarged.status, deblurred.status};
    return out;
}

} // namespace ExportService

namespace ExportLiveDelivery {

Operation exportOperation(std::shared_ptr<Preferences> preferences, std::shared_ptr<const DevelopStages> stages) {
    auto dependencies = std::make_shared<const ExportService::Dependencies>(
        ExportService::Dependencies::live(std::move(preferences), std::move(stages)));
    return [dependencies](const EditRecipe& recipe, const fs::path& source, const fs::path& destination,
                          ExportFormat format, std::optional<double> scale, std::optional<UpscaleMethod> method,
                          std::stop_token stop) {
        return ExportService::exportImage(*dependencies, recipe, source, destination, format, scale, method, stop);
    };
}

} // namespace ExportLiveDelivery

} // namespace vesk
