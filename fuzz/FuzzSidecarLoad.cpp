// Writes arbitrary bytes as a photo's sidecar and loads it through EditRecipe::load,
// the path every sidecar beside a photo takes (file checks, capped parse, load limits).
// Loading must never crash, hang or leak. A recipe read without loss saves, and the
// saved sidecar loads again as the same document; one read with loss refuses to save and
// leaves the file as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "Engine/Recipe/EditRecipe.h"
#include "Platform/Foundation/Files.h"
#include "FuzzScratchFolder.h"

namespace {

const std::filesystem::path& folder() {
    static const std::filesystem::path path = vesk::fuzz::makeScratchFolder("sidecar");
    return path;
}

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk;
    const std::filesystem::path image = folder() / "IMG_0042.CR3";
    const std::filesystem::path sidecar = EditRecipe::sidecarURL(image);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(sidecar, std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out) std::abort();
    }

    auto loaded = EditRecipe::load(image);
    if (!loaded) {
        (void)EditRecipe::quarantineUnreadableSidecar(image, loaded.error());
        std::filesystem::remove_all(folder());
        std::filesystem::create_directories(folder());
        return 0;
    }
    if (!*loaded) std::abort(); // the sidecar is there
    const EditRecipe& recipe = **loaded;
    if (!EditRecipe::assertWithinResourceCaps(recipe)) std::abort();
    auto saved = recipe.save(image);
    if (recipe.decodeLoss()) {
        if (saved || !saved.error().refusal || contents(sidecar) != bytes) std::abort();
        return 0;
    }
    if (!saved) return 0; // a value the encoder refuses
    // The saved file reads back to the same document. (Equal encodings, not equal
    // recipes: a Quick Finish state whose file lacks "appliedValues" reads without a
    // loss, but its written form, which always has them, reads with one.)
    auto again = EditRecipe::load(image);
    if (!again || !*again) std::abort();
    auto first = recipe.encode(json::Style::compact);
    auto second = (**again).encode(json::Style::compact);
    if (!first || !second || *first != *second) std::abort();
    return 0;
}
