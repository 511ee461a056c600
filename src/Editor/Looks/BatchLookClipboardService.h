#pragma once
// The look clipboard: Copy Settings keeps the open photo's whole recipe in memory for
// this run; Paste gives its look to the open photo as one undoable edit; Paste to All
// Shown gives it to the open photo the same way and to every other photo the filmstrip
// shows through the recipe writer in the background, the RAW photos (which also take
// the look's RAW settings) as one batch first and the others as a second. The status
// line shows progress and, once both batches are done, one count over all of them.
// Main thread only; each batch's operation captures only the look and its RAW flag.

#include <memory>
#include <optional>

#include "Editor/Services/EditorServices.h"

namespace vesk {

class BatchLookClipboardService final : public LookClipboardService {
    Q_OBJECT
public:
    BatchLookClipboardService() = default;

    void attach(std::weak_ptr<LookClipboardHost> host) override { host_ = std::move(host); }
    bool hasCopiedLook() const override { return copiedLook_.has_value(); }
    std::optional<EditRecipe> copiedLook() const override { return copiedLook_; }
    void copy() override;
    void paste() override;
    void pasteToAllShown() override;

private:
    std::optional<EditRecipe> copiedLook_;
    std::weak_ptr<LookClipboardHost> host_;
};

} // namespace vesk
