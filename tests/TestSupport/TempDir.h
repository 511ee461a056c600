#pragma once
// A fresh private folder for one test, removed with everything in it afterwards.
// It also points HOME and the XDG folders into itself for its lifetime, so no test
// touches the real home.

#include <filesystem>
#include <string>

namespace vesk::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Writes `bytes` to a file below the folder (creating sub-folders) and answers its path.
    std::filesystem::path write(const std::string& relative, const std::string& bytes) const;

private:
    std::filesystem::path path_;
    std::string savedHome_, savedData_, savedConfig_, savedCache_, savedRuntime_;
    bool hadHome_ = false, hadData_ = false, hadConfig_ = false, hadCache_ = false, hadRuntime_ = false;
};

std::string readFile(const std::filesystem::path& path);

} // namespace vesk::test
