#include "Platform/Foundation/AppPaths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Foundation/Files.h"

namespace vesk::paths {

fs::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return fs::path("/");
}

namespace {

// An XDG base folder: the variable when it holds an absolute path (the standard says
// relative values are to be ignored), else the fallback below HOME.
fs::path xdgBase(const char* variable, const char* fallbackBelowHome) {
    if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
    return homeDirectory() / fallbackBelowHome;
}

} // namespace

fs::path applicationSupportDirectory() { return xdgBase("XDG_DATA_HOME", ".local/share") / kApplicationFolderName; }
fs::path configDirectory() { return xdgBase("XDG_CONFIG_HOME", ".config") / kApplicationFolderName; }
fs::path preferencesFile() { return configDirectory() / "preferences.json"; }
fs::path cacheDirectory() { return xdgBase("XDG_CACHE_HOME", ".cache") / kApplicationFolderName; }

Expected<fs::path, Error> ensureApplicationSupportDirectory() {
    fs::path folder = applicationSupportDirectory();
    if (auto made = files::createDirectories(folder, 0700); !made) return unexpected(made.error());
    return folder;
}

Expected<fs::path, Error> privateRuntimeDirectory() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        fs::path folder = fs::path(runtime) / kApplicationFolderName;
        if (auto made = files::createDirectories(folder, 0700); !made) return unexpected(made.error());
        return folder;
    }
    // No runtime folder: one private folder per process, made by mkdtemp so nobody
    // else can have prepared it.
    static std::once_flag once;
    static fs::path made;
    static int madeErrno = 0;
    std::call_once(once, [] {
        std::string pattern = (fs::temp_directory_path() / "vesk-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            made = pattern;
        else
            madeErrno = errno;
    });
    if (made.empty()) {
        return unexpected(makeError(ErrorCode::fileWriteFailed,
                                    std::string("cannot create a private runtime folder: ") + std::strerror(madeErrno),
                                    madeErrno));
    }
    return made;
}

} // namespace vesk::paths
