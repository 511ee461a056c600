// Writes arbitrary bytes as a ".cube" file and loads it the way the develop chain does:
// through the file checks (absolute path, regular file, size cap, UTF-8) and the load
// cache. Loading must never crash or hang; a table it accepts holds only finite
// numbers, and a second load through the cache gives the same table.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "Engine/Color/CubeLUT.h"
#include "Engine/Color/CubeLUTCache.h"
#include "Platform/Foundation/Files.h"
#include "FuzzScratchFolder.h"

namespace {

const std::filesystem::path& folder() {
    static const std::filesystem::path path = vesk::fuzz::makeScratchFolder("cube");
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk;
    const std::filesystem::path path = folder() / "look.cube";
    // A new file each run (written beside, then renamed), so the cache sees a new identity.
    const std::filesystem::path next = folder() / "next.cube";
    {
        std::ofstream out(next, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
        if (!out) std::abort();
    }
    std::filesystem::rename(next, path);
    // A cache of its own each run: a file replaced within the file system's clock tick
    // may look the same to a cache that outlives it.
    CubeLUTCache cache(CubeLUTCache::defaultByteBudget, [] { return 0.0; });
    auto lut = cache.load(path.string());
    auto direct = CubeLUT::fromFile(path);
    if (lut.hasValue() != direct.hasValue()) std::abort();
    if (!lut) {
        (void)CubeLUT::describe(lut.error());
        return 0;
    }
    for (float v : (*lut)->cube().values)
        if (!std::isfinite(v)) std::abort();
    if (!(**lut == *direct)) std::abort();
    (void)(*lut)->apply(0.25f, 0.5f, 0.75f);
    auto cached = cache.load(path.string());
    if (!cached || cached->get() != lut->get()) std::abort();
    return 0;
}
