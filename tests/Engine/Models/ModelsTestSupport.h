#pragma once
// Shared pieces of the model store tests: catching the store's errors as values, the
// test hooks reset after each test, small trees, and a stand-in compiler.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Engine/Models/FileSystemItem.h"
#include "Engine/Models/ModelStoreError.h"
#include "Engine/Models/ModelTreeChecksum.h"
#include "TestSupport/TempDir.h"

namespace vesk::models::test {

namespace fs = std::filesystem;

// What an operation threw: the store's error kind (if it was one), the errno of a
// PosixError, and the description.
struct Outcome {
    bool threw = false;
    std::optional<OptionalModelStoreError::Kind> kind;
    int posixErrno = 0;
    std::string operation;
    std::string text;
};

template <typename F> Outcome outcomeOf(F&& f) {
    Outcome out;
    try {
        f();
    } catch (const OptionalModelStoreError& e) {
        out.threw = true;
        out.kind = e.kind();
        out.text = e.what();
    } catch (const PosixError& e) {
        out.threw = true;
        out.posixErrno = e.code().value();
        out.operation = e.operation();
        out.text = e.what();
    } catch (const std::exception& e) {
        out.threw = true;
        out.text = e.what();
    }
    return out;
}

// Clears the process-wide hooks when a test ends, whatever it did.
struct HookReset {
    ~HookReset() { modelStoreTestHooks() = ModelStoreTestHooks{}; }
};

inline void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline void appendFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << bytes;
}

inline std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A small package: model.onnx and a weights folder; `salt` varies the content.
inline fs::path makePackage(const fs::path& path, const std::string& salt = "a") {
    fs::create_directories(path);
    writeFile(path / "model.onnx", "onnx-" + salt);
    writeFile(path / "weights" / "w.bin", std::string(3000, salt.empty() ? 'x' : salt[0]));
    writeFile(path / ".hidden", salt);
    return path;
}

inline std::string digest(const fs::path& root) { return ModelTreeChecksum::sha256(root.string()); }

inline FileSystemIdentity identityOf(const fs::path& path) {
    const auto found = FileSystemItem::record(path.string());
    if (!found) throw std::runtime_error("nothing at " + path.string());
    return found->identity;
}

inline int countEntries(const fs::path& folder, const std::string& containing) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(containing) != std::string::npos) ++count;
    return count;
}

// Bumps a file's modification time without changing its content.
inline void touchLater(const fs::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    timespec times[2] = {status.st_atim, status.st_mtim};
    times[1].tv_sec += 7;
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

} // namespace vesk::models::test
