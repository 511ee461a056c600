#pragma once
// Quick Finish: applies and removes the starter looks on the edited photo through the
// host's edit road (so each is an ordinary undo step that renders and saves), and keeps
// the editor surface, remembered under "Vesk.editorSurface". The look state lives in
// the recipe; the service keeps none.
//
// The order of the host calls matters: the recipe is committed first, then the preset
// strength state is dropped (a look replaced it), and the status goes out last.
// Main thread only.

#include <memory>

#include "Editor/Services/EditorServices.h"
#include "Platform/Preferences/Preferences.h"

namespace vesk {

class StarterLookQuickFinishService final : public QuickFinishService {
    Q_OBJECT
public:
    // With preferences the stored surface is the starting one and `editorSurface` is not
    // used; without, the surface starts as given and is never remembered. Nothing is
    // written here.
    StarterLookQuickFinishService(EditorSurface editorSurface, std::shared_ptr<Preferences> preferences);

    void attach(std::weak_ptr<QuickFinishHost> host) override { host_ = std::move(host); }
    EditorSurface editorSurface() const override { return surface_; }
    // Every write persists and, for `detailed`, tells the host, even when the surface is
    // already the one written: choosing the detailed surface again turns the split
    // comparison off again.
    void setEditorSurface(EditorSurface surface) override;
    void apply(StarterLook look) override;
    void reset() override;
    std::optional<StarterLook> currentStarterLook() const override;
    bool isCurrentStarterLookAdjusted() const override;

private:
    EditorSurface surface_;
    std::shared_ptr<Preferences> preferences_;
    std::weak_ptr<QuickFinishHost> host_;
};

} // namespace vesk
