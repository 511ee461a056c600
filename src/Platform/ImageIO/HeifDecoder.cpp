/*
 * Each call loads the HEIF codec module through modules::loadModule and forwards to its functions;
 * a module that fails to load becomes a fileReadFailed error carrying the loader's reason.
 */
#include "Platform/ImageIO/HeifDecoder.h"

#include "Platform/ImageIO/ColorConversion.h"
#include "Platform/ImageIO/HeifCodec.h"
#include "Platform/ImageIO/ImageLimits.h"
#include "Platform/Modules/ProgramModule.h"

namespace vesk::imageio {

namespace {

Expected<const HeifFunctions*, Error> heifDecoding() {
    std::string why;
    if (const auto* codec = modules::loadModule<HeifFunctions>(kHeifModuleFile, kHeifModuleEntry, &why)) return codec;
    return unexpected(makeError(ErrorCode::fileReadFailed, "the HEIF codec is not installed: " + why));
}

} // namespace

Expected<SampleImage, Error> decodeHeif(std::string_view bytes, int minLongEdge) {
    auto codec = heifDecoding();
    if (!codec) return unexpected(codec.error());
    // The program's own pixel-count check and profile builder are lent as function pointers.
    return (*codec)->decode(bytes, minLongEdge, HeifDecoderHelpers{checkPixelCount, makeRGBProfile});
}

Expected<HeifSummary, Error> readHeifSummary(std::string_view bytes) {
    auto codec = heifDecoding();
    if (!codec) return unexpected(codec.error());
    return (*codec)->readSummary(bytes);
}

} // namespace vesk::imageio
