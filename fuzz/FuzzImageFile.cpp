// Feeds arbitrary bytes, as a file, to the decode entry every render starts from: the
// RAW decoder first (LibRaw reading through our file stream, then our own sensor
// processing at half size), the display-referred readers when LibRaw does not take the
// file. Decoding must never crash, hang or leak, and a failure always has a reason.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Engine/Develop/RAWPipeline.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk;
    static const int fd = ::memfd_create("fuzz-image", 0);
    if (fd < 0) std::abort();
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != ssize_t(size)) std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    auto decoded = RAWPipeline::decode(path, RAWParams(), RAWPipeline::DecodeOptions{64});
    if (!decoded && decoded.error().message.empty()) std::abort();
    return 0;
}
