#pragma once
// A private folder for fuzz targets that must go through real files, made once per
// process. In memory where there is such a folder: saves' fsyncs cost nothing there.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace vesk::fuzz {

inline std::filesystem::path makeScratchFolder(const char* name) {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string pattern = (base / (std::string("vesk-fuzz-") + name + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return std::filesystem::path(pattern);
}

} // namespace vesk::fuzz
