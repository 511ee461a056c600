#pragma once
// A develop inspector on a headless editor: the editor fixture of the editor-state
// tests (fake engine, manual queues, virtual time), the window's models over it as the
// application builds them, an adjustments panel on those models, a RAW photo
// (IMG_1.dng) and a JPEG (IMG_2.jpg), and helpers that add and select masks. The panel
// is shown offscreen at the inspector's width.

#include <memory>
#include <string>

#include <QApplication>

#include "App/Inspector/AdjustmentsPanel.h"
#include "Editor/Models/EditorModels.h"
#include "Editor/State/EditorStateTestSupport.h"
#include "TestSupport/QtApplication.h"

namespace vesk::test {

class InspectorFixture : public EditorFixture {
protected:
    InspectorFixture() { qtApplication<QApplication>(); }

    void SetUp() override {
        EditorFixture::SetUp();
        folder = makeFolder("shoot", 1, "dng");
        dir.write("shoot/IMG_2.jpg", "stub");
        openFolder(folder);
        advance(1); // the photo's recipe is mounted and its preview decoded
        makeAdjustmentsPanel();
    }

    // The window's models over the editor and the panel on them, as the application
    // builds them.
    void makeAdjustmentsPanel() {
        models = std::make_unique<EditorModels>(*editor);
        panel = std::make_unique<AdjustmentsPanel>(models->inspector(), models->develop());
        panel->resize(300, 900);
        panel->show();
    }

    void TearDown() override {
        panel.reset(); // before the models it reads
        models.reset();
        EditorFixture::TearDown();
    }

    fs::path raw() const { return folder / "IMG_1.dng"; }
    fs::path jpeg() const { return folder / "IMG_2.jpg"; }

    void selectJpeg() {
        editor->select(jpeg());
        advance(1);
    }

    // Appends `local` to the recipe and returns its identifier.
    std::string addLocal(LocalAdjustment local) {
        const std::string id = local.id;
        editor->session().updateRecipe([local](EditRecipe& r) { r.locals.push_back(local); });
        return id;
    }
    void selectMask(const std::optional<std::string>& id) { editor->toolState().setSelectedMaskID(id); }
    std::string addAndSelectRadial() {
        const std::string id = addLocal(LocalAdjustment::newRadial(NormPoint(0.5, 0.5), 0.2, 0.2));
        selectMask(id);
        return id;
    }
    const LocalAdjustment& local(std::size_t i = 0) const { return editor->session().recipe().locals.at(i); }
    const GlobalAdjustments& global() const { return editor->session().recipe().global; }

    InspectorModel& inspector() const { return models->inspector(); }

    fs::path folder;
    std::unique_ptr<EditorModels> models;
    std::unique_ptr<AdjustmentsPanel> panel;
};

} // namespace vesk::test
