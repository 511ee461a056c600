/*
 * Builds a LutFileIdentity from a single stat of the path, without opening or reading the file.
 */
#include "Editor/Preview/LutFileIdentity.h"

#include <sys/stat.h>

namespace vesk {

LutFileIdentity LutFileIdentity::of(const std::string& path) {
    LutFileIdentity id;
    struct stat st {};
    // An empty path or a failed stat answers the default: exists false, every field zero.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return id;
    id.exists = true;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::int64_t>(st.st_size);
    id.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    id.changedNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    return id;
}

} // namespace vesk
