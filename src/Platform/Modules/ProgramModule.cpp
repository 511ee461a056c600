#include "Platform/Modules/ProgramModule.h"

#include <dlfcn.h>

#include <cstring>

#include <filesystem>
#include <map>
#include <mutex>

namespace vesk::modules {

namespace {

struct OpenedModule {
    const void* table = nullptr;
    std::string error;
};

std::mutex& openedMutex() {
    static std::mutex m;
    return m;
}

// By file name and entry: a module that failed to open is not tried again, so every
// caller gets the same answer.
std::map<std::string, OpenedModule, std::less<>>& openedModules() {
    static std::map<std::string, OpenedModule, std::less<>> modules;
    return modules;
}

OpenedModule openModule(std::string_view fileName, const char* entry) {
    if (fileName.empty() || std::filesystem::path(fileName).has_parent_path())
        return {nullptr, std::string(fileName) + ": not a module's file name"};
    const std::string path = modulePath(fileName);
    if (path.empty()) return {nullptr, "the program's own folder cannot be read"};
    // An absolute path: the dynamic loader opens exactly this file and searches nothing.
    // The module's names stay its own (local), and all of them are bound now, so a
    // missing library fails here rather than on some later call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        return {nullptr, why ? std::string(why) : path + ": cannot be opened"};
    }
    // A module of another build (one installed while this program ran) may lay out its
    // tables otherwise: it is refused before anything of it is called.
    using Build = const char* (*)();
    auto build = reinterpret_cast<Build>(dlsym(handle, "vesk_module_build"));
    if (!build || std::strcmp(build(), VESK_MODULE_BUILD_ID) != 0) {
        dlclose(handle);
        return {nullptr, path + ": made for another build of the program"};
    }
    using Entry = const void* (*)();
    auto function = reinterpret_cast<Entry>(dlsym(handle, entry));
    if (!function) return {nullptr, path + ": no entry " + entry};
    const void* table = function();
    if (!table) return {nullptr, path + ": its entry " + entry + " gave nothing"};
    return {table, {}};
}

} // namespace

std::string modulePath(std::string_view fileName) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty()) return {};
    // A bare file name only: a path (absolute or with folders) would reach outside the
    // program's folder.
    if (fileName.empty() || std::filesystem::path(fileName).has_parent_path()) return {};
    return (self.parent_path() / fileName).string();
}

const void* moduleTable(std::string_view fileName, const char* entry, std::string* error) {
    std::string key(fileName);
    key += '\n';
    key += entry;
    std::lock_guard lock(openedMutex());
    auto& opened = openedModules();
    auto it = opened.find(key);
    if (it == opened.end()) it = opened.emplace(std::move(key), openModule(fileName, entry)).first;
    if (!it->second.table && error) *error = it->second.error;
    return it->second.table;
}

} // namespace vesk::modules
