#pragma once
// A fake editor for the session library: a host that reacts like the editor state
// (selection commands on open and on filter changes) and records every call, plus a
// library on virtual time with a manual background queue, so no test sleeps.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Editor/Library/SelectionCommands.h"
#include "Editor/Library/SessionLibrary.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/SerialQueue.h"

namespace vesk::test {

namespace fs = std::filesystem;

struct FakeHost : SessionLibraryHost {
    SessionLibrary* library = nullptr;
    bool reactLikeEditor = true;
    std::vector<std::optional<std::string>> finishOpenCalls;
    std::vector<std::optional<fs::path>> finishHandoffCalls;
    int filterChanges = 0;
    std::vector<std::string> log; // every call in order
    std::function<void()> onFinishOpen;

    void finishOpen(const std::optional<std::string>& failure) override {
        finishOpenCalls.push_back(failure);
        log.push_back("finishOpen");
        if (onFinishOpen) onFinishOpen();
        if (reactLikeEditor) SelectionCommands::folderOpened(*library);
    }
    void finishHandoffOpen(const std::optional<fs::path>& select) override {
        finishHandoffCalls.push_back(select);
        log.push_back("finishHandoffOpen");
        if (reactLikeEditor) SelectionCommands::fileListOpened(*library, select);
    }
    void sessionLibraryFilterDidChange() override {
        ++filterChanges;
        log.push_back("filterDidChange");
        if (reactLikeEditor) SelectionCommands::filterDidChange(*library);
    }
};

struct LibraryFixture {
    ManualMainQueue mainQueue;
    ManualSerialQueue background{"test.library"};
    std::unique_ptr<SessionLibrary> library = std::make_unique<SessionLibrary>(mainQueue, background);
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();

    LibraryFixture() {
        host->library = library.get();
        library->attach(host);
    }

    // Runs every background job and every main-queue action until both are idle.
    void settle() {
        while (background.runAll() + mainQueue.runUntilIdle() > 0) {}
    }

    // A file list with the given metadata, adopted.
    void load(const std::vector<fs::path>& files, const CullMetadataMap& metadata) {
        library->beginHandoffLoad(files, std::nullopt, [metadata](const fs::path& f) -> std::optional<CullMetadata> {
            auto it = metadata.find(f);
            if (it == metadata.end()) return std::nullopt;
            return it->second;
        });
        settle();
    }
};

inline std::vector<std::string> names(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.filename().string());
    return out;
}

} // namespace vesk::test
