/*
 * Each call loads the HEIF codec module and forwards to its encode, passing the sRGB ICC profile
 * as the embedded profile; a failed load becomes fileWriteFailed with the loader's reason.
 */
#include "Platform/ImageIO/HeifEncoder.h"

#include "Platform/ImageIO/HeifCodec.h"
#include "Platform/ImageIO/SrgbEncoding.h"
#include "Platform/Modules/ProgramModule.h"

namespace vesk::imageio {

Expected<std::string, Error> encodeHeic(const Rgb8Rows& picture, double quality, const HeifMetadataItems& metadata) {
    std::string why;
    const auto* codec = modules::loadModule<HeifFunctions>(kHeifModuleFile, kHeifModuleEntry, &why);
    if (!codec) return unexpected(makeError(ErrorCode::fileWriteFailed, "HEIC encoding failed: the HEIF codec is not installed: " + why));
    return codec->encode(picture, quality, metadata, srgbIccProfile());
}

} // namespace vesk::imageio
