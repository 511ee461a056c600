// Feeds arbitrary bytes to the recipe decoder. Decoding must never crash, hang or
// leak; a recipe that decodes and encodes must decode again, and its second encoding
// must equal the first (reading is idempotent once values are normalised).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Engine/Recipe/EditRecipe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk;
    auto recipe = EditRecipe::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!recipe) return 0;
    (void)EditRecipe::assertWithinResourceCaps(*recipe);
    (void)recipe->isIdentity();
    (void)recipe->activeSubjectFoci();
    auto first = recipe->encode(json::Style::compact);
    if (!first) return 0;
    auto again = EditRecipe::decode(*first);
    if (!again) std::abort();
    auto second = again->encode(json::Style::compact);
    if (!second || *second != *first) std::abort();
    return 0;
}
