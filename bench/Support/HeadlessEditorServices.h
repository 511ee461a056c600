#pragma once
// What a benchmark of the editor's own main-thread work gives the composition root: no
// pixels (the NoPixelEngine), saves on a real background queue, folder scans on a queue
// the harness drains, files and vision never run, preferences in memory and the
// recent-folders list in `recentFoldersFile`. The root fills every other service with
// the application's own; a harness adds what else it measures, then calls
// composeEditor.

#include <filesystem>
#include <functional>
#include <memory>

#include "Editor/Library/RecentFoldersStore.h"
#include "Editor/Composition/EditorComposition.h"
#include "Editor/State/EditorState.h"
#include "NoPixelEngine.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Preferences/Preferences.h"

namespace vesk::bench {

inline EditorStateServices headlessEditorServices(MainQueue& main, std::shared_ptr<ManualSerialQueue> library,
                                                  std::shared_ptr<SerialQueue> render,
                                                  std::shared_ptr<SerialQueue> decode,
                                                  const std::filesystem::path& recentFoldersFile) {
    EditorStateServices s;
    s.libraryQueue = std::move(library);
    s.saveQueue = std::make_shared<SerialQueue>("bench.save", QualityOfService::utility);
    s.fileQueue = std::make_shared<ManualSerialQueue>("bench.files");
    s.visionQueue = std::make_shared<ManualSerialQueue>("bench.vision");
    s.vision = SubjectMaskProvider::null();
    s.previewEngine = std::make_shared<NoPixelEngine>();
    s.previewQueues = {std::move(render), std::move(decode)};
    s.recentFolders = std::make_shared<RecentFoldersStore>(main, recentFoldersFile,
                                                           RecentFoldersStore::defaultMaximumCount,
                                                           RecentFoldersServices::live(),
                                                           [](std::function<void()> job) { job(); });
    s.standardPreferences = Preferences::inMemory();
    return s;
}

} // namespace vesk::bench
