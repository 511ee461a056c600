#pragma once
// The one place the editor's object graph is put together. The application, the
// benchmarks and the editor's test fixtures all build the editor here, so a service
// left out or wired wrongly shows in every one of them alike.
//
// A caller fills only the slots it must or wants to decide itself; every slot left
// empty gets the application's own service:
//   queues          the labelled serial queues ("app.zavon.vesk.library", ...)
//   vision          the OpenCV provider of subject, person and face masks
//   previewEngine   the develop engine over the same vision provider, and then the
//                   zoom and crop tiles through it (a caller that brings its own engine
//                   brings its own tiles, or goes without)
//   preferences     the preference file, as both stores (the editor-surface store
//                   falls back to the standard one)
//   recentFolders   the store at its default location
//   presets         the stored preset library and the blending strength session
//   looks           Quick Finish's starter looks, the look clipboard, Sync Settings
//   assists         the vision assists over the same provider
//   export          a controller over the live one-file export, choosing its folder
//                   through `selectExportDestination` (none given: every choice is
//                   cancelled, as in a program without a window)
// Adding a service: its slot in EditorStateServices and its line here.

#include <memory>

#include "Editor/Export/ExportController.h"
#include "Editor/State/EditorState.h"
#include "Platform/Dispatch/MainQueue.h"

namespace vesk {

using ExportDestinationPicker =
    std::function<std::optional<std::filesystem::path>(const ExportController::DestinationRequest&)>;

// Every slot of `given` kept, every empty one filled with the application's own.
EditorStateServices composeEditorServices(MainQueue& mainQueue, EditorStateServices given = {},
                                          ExportDestinationPicker selectExportDestination = {});

// The editor state over composeEditorServices(mainQueue, given, selectExportDestination).
std::unique_ptr<EditorState> composeEditor(MainQueue& mainQueue, EditorStateServices given = {},
                                           ExportDestinationPicker selectExportDestination = {});

} // namespace vesk
