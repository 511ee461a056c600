/*
 * Creates a folder with a unique name under the system temp folder and points HOME and four XDG
 * variables into it, saving their earlier values. The destructor puts those values back and then
 * deletes the folder and its contents. write and readFile move bytes in and out unchanged.
 */
#include "TestSupport/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vesk::test {

namespace {

// Keeps a flag as well as the old text, so restore can tell an unset variable from an empty one.
void saveAndSet(const char* name, const std::string& value, std::string& saved, bool& had) {
    if (const char* old = std::getenv(name)) {
        saved = old;
        had = true;
    }
    ::setenv(name, value.c_str(), 1);
}

// A variable that had no value before is unset, not left empty.
void restore(const char* name, const std::string& saved, bool had) {
    if (had)
        ::setenv(name, saved.c_str(), 1);
    else
        ::unsetenv(name);
}

} // namespace

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vesk-test-XXXXXX").string();
    // mkdtemp fills in the six Xs in place, so the path is read back from the same buffer.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // Only home is created here; the XDG and runtime paths are just set.
    std::filesystem::create_directories(path_ / "home");
    saveAndSet("HOME", (path_ / "home").string(), savedHome_, hadHome_);
    saveAndSet("XDG_DATA_HOME", (path_ / "home/.local/share").string(), savedData_, hadData_);
    saveAndSet("XDG_CONFIG_HOME", (path_ / "home/.config").string(), savedConfig_, hadConfig_);
    saveAndSet("XDG_CACHE_HOME", (path_ / "home/.cache").string(), savedCache_, hadCache_);
    saveAndSet("XDG_RUNTIME_DIR", (path_ / "runtime").string(), savedRuntime_, hadRuntime_);
}

TempDir::~TempDir() {
    restore("HOME", savedHome_, hadHome_);
    restore("XDG_DATA_HOME", savedData_, hadData_);
    restore("XDG_CONFIG_HOME", savedConfig_, hadConfig_);
    restore("XDG_CACHE_HOME", savedCache_, hadCache_);
    restore("XDG_RUNTIME_DIR", savedRuntime_, hadRuntime_);
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& relative, const std::string& bytes) const {
    std::filesystem::path target = path_ / relative;
    std::filesystem::create_directories(target.parent_path());
    // Binary mode writes the bytes as given, and an existing file is overwritten.
    std::ofstream out(target, std::ios::binary);
    out << bytes;
    return target;
}

// Reads the whole file in binary mode.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace vesk::test
