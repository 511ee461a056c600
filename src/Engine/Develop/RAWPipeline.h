#pragma once
// The entry of every render: a source file becomes a lazy image (RAW files through the
// RAW decoder with the recipe's RAW parameters, other photos display-referred), plus
// the small file services around a source image: filmstrip thumbnails, the preview's
// downscale, lens information and JPEG encoding. Everything renders with the one
// shared render context. Callable from any thread. Failures are absent results or
// errors, never exceptions (allocation failure included).
//
// A RAW file decoded whole ends in two nodes of the graph, sharpening and the file's
// orientation, over the picture the decoder made before them. While an image still holds
// that picture, a decode of the same file (the same path, device, inode, size, and
// modification and change times) with the same parameters but for the sharpness starts
// from it: a sharpness change costs the sharpening alone. Nothing else is kept between
// calls.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "Engine/Recipe/RAWParams.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"
#include "Platform/Image/Bitmap.h"
#include "Platform/Image/Image.h"
#include "Platform/Image/RenderContext.h"
#include "Platform/Raw/RawDecodeParams.h"

namespace vesk::RAWPipeline {

struct RAWLensInfo {
    std::optional<std::string> lensModel; // trimmed; absent when the file names none
    bool correctionSupported = false;     // the RAW decoder can correct this camera and lens
    friend bool operator==(const RAWLensInfo&, const RAWLensInfo&) = default;
};

struct DecodeOptions {
    // > 0: the caller will not need more than this longest edge. A RAW file is then
    // decoded at half size when that still gives at least this edge, and a JPEG or
    // HEIF may be decoded smaller by the same rule. 0: full resolution.
    int maxEdge = 0;
    // Once requested, a RAW decode stops early and yields nothing (a superseded preview
    // decode or tile). Display-referred files are read whole.
    std::stop_token stop{};
    // For a render that reads the picture once, in strips (an export): a RAW file whose
    // decode allows it (raw::RawFilter::canMakeRowsOnDemand) is then kept as its sensor
    // data and decoded band by band as renders ask, never whole (unless an image holds
    // its picture whole already, which then serves). The pixels are the same; renders of
    // it cost a decode of what they read each time.
    bool rowsOnDemand = false;
};

// How decode treats a path, by its extension (case-insensitive).
enum class SourceKind {
    raw,             // a RAW extension: the RAW decoder only
    displayReferred, // JPEG, HEIC/HEIF, TIFF, PNG: read as a display-referred image
    other,           // anything else: the RAW decoder when it takes the file, else display-referred
};
SourceKind sourceKind(const std::filesystem::path& url);

// The recipe's RAW parameters in the RAW layer's own form.
raw::RawDecodeParams decodeParams(const RAWParams& params);

// The decoded source: upright, linear sRGB, extent (0, 0, width, height). A RAW file
// whose decoder cannot be created or gives no image fails (it is not read a second
// way); display-referred images are composited over opaque black. The error says why:
// fileNoSuchFile, fileReadTooLarge (a size limit), fileReadCorruptFile (damaged,
// truncated or not an image), fileReadFailed (the system failed the read),
// outOfMemory. Also fileReadCorruptFile when the result has no finite area.
Expected<image::Image, Error> decode(const std::filesystem::path& url, const RAWParams& raw,
                                     const DecodeOptions& options = {});

// What the decoder itself said of a file decode refused as damaged (fileReadCorruptFile),
// without the path and the damage wording the message leads with; any other error's
// message as it is.
std::string decoderReason(const Error& error);

// A rendered, upright thumbnail whose longest edge is at most `maxPixel`, never
// enlarged: the file's embedded or quickly decoded picture, else the decoded file with
// default RAW parameters scaled down. Nothing when both fail or maxPixel < 1.
std::optional<image::Rgba8Bitmap> thumbnail(const std::filesystem::path& url, int maxPixel);

// Scaled down with Lanczos so that the longest edge is `maxEdge`; the image itself when
// it is already that small, empty, infinite, or `maxEdge` is not a positive number.
image::Image downscale(const image::Image& image, double maxEdge);

// The lens named in a RAW file and whether the decoder corrects it; nothing for files
// the RAW decoder does not take.
std::optional<RAWLensInfo> lensInfo(const std::filesystem::path& url);

// A lens name as files give it: white space and line breaks trimmed from both ends;
// nothing when that leaves nothing.
std::optional<std::string> trimmedLensModel(std::string name);

// JPEG bytes of the image's whole extent (sRGB, quality 0...1); nothing when it cannot
// be rendered or encoded.
std::optional<std::string> jpegData(const image::Image& image, double quality);

// The image's whole extent rendered to 8-bit sRGB; nothing when it cannot be rendered.
std::optional<image::Rgba8Bitmap> renderBitmap(const image::Image& image);

// The render context the whole system shares.
image::RenderContext& context();

} // namespace vesk::RAWPipeline
