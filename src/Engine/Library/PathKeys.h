#pragma once
// Paths as keys compared byte for byte. std::filesystem::path's own comparison treats
// "a//b" and "a/b" as equal; Linux names are bytes, and image identity in the library
// is the exact path text.

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>

namespace vesk {

struct PathBytesHash {
    std::size_t operator()(const std::filesystem::path& p) const noexcept {
        return std::hash<std::string>{}(p.native());
    }
};

struct PathBytesEqual {
    bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const noexcept {
        return a.native() == b.native();
    }
};

struct PathBytesLess {
    bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const noexcept {
        return a.native() < b.native();
    }
};

inline bool samePath(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.native() == b.native();
}

using PathSet = std::set<std::filesystem::path, PathBytesLess>;

template <typename V> using PathMap = std::unordered_map<std::filesystem::path, V, PathBytesHash, PathBytesEqual>;

} // namespace vesk
