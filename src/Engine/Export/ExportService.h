#pragma once
// The one-image export: a source photo and its saved recipe become one finished file in
// a destination folder. Full-resolution develop, deblur, enlargement, resize, output
// sharpening, the filtered metadata, the watermark and the encode with its quality
// search, then a publish that never replaces a file: the bytes go to a temporary file
// in the destination folder, are synced, and are renamed without replacing onto the
// first free name (IMG_0001.jpg, IMG_0001-1.jpg, …), so a file that appears meanwhile
// is kept and the export takes the next name.
//
// The image stays a lazy graph until the encoder renders it strip by strip, so an
// enlargement costs a strip of output at a time, never a whole enlarged picture.
//
// Runs on a background thread, one file at a time; holds no state between calls. The
// settings are read from the preference store anew on every call. Throws ExportError
// for a source that does not develop, a source that changed while it was exported (the
// develop may read it lazily, band by band, until the encode ends; its size, modification
// time and device/inode are compared before the output is put in place), or an encode
// that gives nothing, and
// ExportFileError for the file system's refusals; nothing is written under a final
// name before the whole file is. A stop token abandons the photo between stages and
// between the encoder's strips (ExportStopped): the program ends without waiting for
// the rest of the picture.
//
// An export first sweeps the destination of temporaries that a killed export left
// (those untouched for a minute), as the atomic writer sweeps its folders: at most once
// a minute per folder, so a batch into one folder sweeps it once.

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "Engine/Enhance/EnhanceEngines.h"
#include "Engine/Export/ExportFormat.h"
#include "Engine/Export/ExportQualitySearch.h"
#include "Engine/Recipe/EditRecipe.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Image/Image.h"
#include "Platform/ImageIO/ImageMetadata.h"
#include "Platform/Preferences/Preferences.h"

namespace vesk {

struct DevelopStages;

class ExportError : public std::exception {
public:
    enum class Kind { decodeFailed, encodeFailed, lutUnavailable, sourceChanged };

    // `reason`: the decoder's own account, when it gave one (without the path or words of
    // ours); `code`: the kind of its failure.
    static ExportError decodeFailed(std::string fileName, std::string reason = {},
                                    ErrorCode code = ErrorCode::fileReadCorruptFile) {
        return ExportError(Kind::decodeFailed, std::move(fileName), std::move(reason), code);
    }
    static ExportError encodeFailed() { return ExportError(Kind::encodeFailed, {}, {}); }
    // The recipe's creative LUT did not load: the photo without its look is not the photo
    // that was edited, so nothing is written. `reason`: why the table did not load.
    static ExportError lutUnavailable(std::string reason) {
        return ExportError(Kind::lutUnavailable, {}, std::move(reason));
    }
    // The source file was cut short, rewritten, replaced or removed between the start of
    // the export and the end of its encode: what was read of it may be half the old file
    // and half the new (or zeros past a new end), so nothing is written.
    static ExportError sourceChanged(std::string fileName) {
        return ExportError(Kind::sourceChanged, std::move(fileName), {});
    }

    Kind kind() const { return kind_; }
    // decodeFailed, sourceChanged: the source's file name, extension included.
    const std::string& fileName() const { return fileName_; }
    const std::string& reason() const { return reason_; }
    // decodeFailed: what kind of failure the decoder reported.
    ErrorCode code() const { return code_; }
    const char* what() const noexcept override;

    friend bool operator==(const ExportError& a, const ExportError& b) {
        return a.kind_ == b.kind_ && a.fileName_ == b.fileName_ && a.reason_ == b.reason_ && a.code_ == b.code_;
    }

private:
    ExportError(Kind kind, std::string fileName, std::string reason,
                ErrorCode code = ErrorCode::fileReadCorruptFile)
        : kind_(kind), fileName_(std::move(fileName)), reason_(std::move(reason)), code_(code) {}
    Kind kind_;
    std::string fileName_;
    std::string reason_;
    ErrorCode code_;
};

// A refusal of the file system (the folder cannot be made, the file cannot be written).
class ExportFileError : public std::exception {
public:
    explicit ExportFileError(Error error) : error_(std::move(error)) {}
    const Error& error() const { return error_; }
    const char* what() const noexcept override { return error_.message.c_str(); }

private:
    Error error_;
};

// The photo was abandoned part-way (its stop token was triggered); nothing was written.
class ExportStopped : public std::exception {
public:
    const char* what() const noexcept override { return "the export was stopped"; }
};

namespace ExportService {

using Format = ExportFormat;

// What was asked of the enhance steps, normalised.
struct ProcessingRequest {
    double upscaleFactor = 1; // 1...4
    UpscaleMethod upscaleMethod = UpscaleMethod::fast;
    double deblurStrength = 0; // 0...1
    DeblurMethod deblurMethod = DeblurMethod::deblurLite;

    // True when every field equals the normalised settings exactly.
    bool matches(const UpscaleSpec& upscale, const DeblurSpec& deblur) const;
    friend bool operator==(const ProcessingRequest&, const ProcessingRequest&) = default;
};

// The request and the paths the enhance steps really took.
struct ProcessingReport {
    ProcessingRequest request;
    UpscaleEngine::Status upscale;
    DeblurEngine::Status deblur;
    friend bool operator==(const ProcessingReport&, const ProcessingReport&) = default;
};

struct Output {
    std::filesystem::path url;
    ProcessingReport processing;
    friend bool operator==(const Output&, const Output&) = default;
};

// Not finite or at most 1 gives 1; above 4 gives 4.
double clampScale(double factor);
// Not finite or at most 0 gives 0; above 1 gives 1.
double normalizedDeblurStrength(double strength);

// What one export reaches outside itself; `live(preferences, stages)` is production's
// set, developing through `stages` (required: std::invalid_argument without).
struct Dependencies {
    std::shared_ptr<Preferences> preferences;
    // The full-resolution develop; nothing when the source does not develop. The live
    // one throws ExportError instead, with the decoder's reason, and lutUnavailable when
    // the recipe's creative LUT did not load.
    std::function<std::optional<image::Image>(const EditRecipe&, const std::filesystem::path&)> render;
    std::function<DeblurEngine::Result(const image::Image&, double strength, DeblurMethod)> deblur;
    std::function<UpscaleEngine::Result(const image::Image&, double factor, UpscaleMethod)> upscale;
    std::function<std::optional<imageio::ImageMetadata>(const std::filesystem::path&)> metadata;
    // Gives nothing when `stop` is triggered before the last strip is encoded.
    std::function<std::optional<std::string>(const image::Image&, ExportFormat, const ExportCompressionSpec&,
                                             const std::optional<imageio::ImageMetadata>&, std::stop_token stop)>
        encode;
    // Called before each attempt to publish under `candidate` (a seam for tests).
    std::function<void(const std::filesystem::path& candidate)> willPublish;

    static Dependencies live(std::shared_ptr<Preferences> preferences, std::shared_ptr<const DevelopStages> stages);
};

// `stop` cancels the photo's model runs; a photo whose run it stopped is not written.
Output exportImage(const Dependencies& dependencies, const EditRecipe& recipe, const std::filesystem::path& source,
                   const std::filesystem::path& destination, Format format, std::optional<double> scale,
                   std::optional<UpscaleMethod> method, std::stop_token stop = {});

// The source's name without its last extension (IMG_0001.CR3 → IMG_0001, a.b.NEF → a.b).
std::string baseName(const std::filesystem::path& source);
// `base` "." `extension`, then `base` "-n" "." `extension` for n = 1, 2, …
std::string candidateName(const std::string& base, std::string_view extension, long long counter);

// Creates `folder` with its missing parents at the usual permissions (0777 less the
// process's umask). Throws ExportFileError.
void createDestination(const std::filesystem::path& folder);

// Writes `bytes` under the first free candidate name in `folder` without ever
// replacing a file; answers the path written. Throws ExportFileError.
std::filesystem::path publish(const std::string& bytes, const std::filesystem::path& folder, const std::string& base,
                              std::string_view extension,
                              const std::function<void(const std::filesystem::path&)>& willPublish = {});

} // namespace ExportService

// The production one-file export, callable from any thread.
namespace ExportLiveDelivery {

// `stop` abandons the photo part-way (ExportStopped).
using Operation = std::function<ExportService::Output(const EditRecipe&, const std::filesystem::path& source,
                                                      const std::filesystem::path& destination, ExportFormat,
                                                      std::optional<double> scale, std::optional<UpscaleMethod>,
                                                      std::stop_token stop)>;

// The export over the live dependencies, reading its settings from `preferences` and
// developing through `stages` (required). (The one-file export is a function value;
// `export` itself is a reserved word here.)
Operation exportOperation(std::shared_ptr<Preferences> preferences, std::shared_ptr<const DevelopStages> stages);

} // namespace ExportLiveDelivery

} // namespace vesk
