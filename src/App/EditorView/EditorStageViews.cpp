/*
 * Builds the main window's stage view factories over the one EditorState the shell host owns. Each
 * factory takes a parent widget and returns a new widget. The open screen, folder-opening and
 * empty-folder views each get a LibraryModel of their own over that same state. The editor factory
 * assembles an EditorView with its inspector, quick finish panel and mask studio. The lambdas hold
 * raw pointers into the host, so the host must outlive every view they build.
 */
#include "App/EditorView/EditorStageViews.h"

#include "App/EditorView/EditorStateShellHost.h"
#include "App/EditorView/EditorView.h"
#include "App/Inspector/AdjustmentsPanel.h"
#include "App/Inspector/CropSection.h"
#include "App/Library/FileManagerReveal.h"
#include "App/Library/OpenScreen.h"
#include "App/Presets/PresetStrengthSection.h"
#include "App/QuickFinish/QuickFinishPanel.h"
#include "Editor/Models/EditorModels.h"
#include "App/MaskStudio/MaskStudioPanel.h"

namespace vesk {

StudioStageViews editorStageViews(EditorStateShellHost& host, std::function<void()> openFolder) {
    EditorState* editor = &host.editorState();
    StudioStageViews views;
    views.openScreen = [editor, openFolder](QWidget* parent) -> QWidget* {
        return new OpenScreen(std::make_unique<LibraryModel>(*editor), openFolder, parent);
    };
    views.openingFolder = [editor](QWidget* parent) -> QWidget* { return new FolderOpeningView(std::make_unique<LibraryModel>(*editor), parent); };
    views.emptyFolder = [editor, openFolder](QWidget* parent) -> QWidget* {
        return new EmptyFolderView(std::make_unique<LibraryModel>(*editor), openFolder, parent);
    };
    CropOverlayPreference* cropOverlay = &host.cropOverlay();
    // Every section and panel reads the models owned by the new view, and all of them share the
    // host's crop overlay preference, so a guide kind picked in one editor view carries over to
    // the next.
    views.editor = [editor, cropOverlay](QWidget* parent) -> QWidget* {
        EditorView::Services services;
        services.reveal = [](const std::filesystem::path& file) { (void)FileManagerReveal().reveal(file); };
        auto* view = new EditorView(*editor, std::move(services), parent);
        view->canvasHost().setCropOverlayPreference(cropOverlay);
        EditorModels& models = view->models();
        auto* panel = new AdjustmentsPanel(models.inspector(), models.develop());
        panel->setSection(InspectorSlot::crop, new CropSection(models.toolCommands(), *cropOverlay));
        panel->setSection(InspectorSlot::presetStrength, new PresetStrengthSection(models.presets(), panel));
        view->setInspectorContent(panel);
        view->setQuickFinishContent(new QuickFinishPanel(models, *cropOverlay));
        view->setMaskStudio(new MaskStudioPanel(models.masks(), models.toolCommands()));
        return view;
    };
    return views;
}

} // namespace vesk
