#pragma once
// The canvas tool modes of the editor and the mask selection, held for the editor
// state: which click tool is armed, whether the mask overlay and the crop tool are on,
// the selected local (by identifier) and its term, the automatic-adjustment marker and
// the hovered mask chip.
//
// Observation: one signal per property, emitted only on a real change. Changes of the
// mask overlay, the crop tool, the hover target and the selected mask are also told to
// the host, which renders or refreshes what depends on them. The host is held weakly.
// Main thread only.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <QObject>

#include "Editor/Services/EditorServices.h"
#include "Engine/Recipe/EditRecipe.h"
#include "Engine/Recipe/NormGeometry.h"

namespace vesk {

class ToolStateHost {
public:
    virtual ~ToolStateHost() = default;
    virtual EditRecipe recipe() const = 0;
    virtual void toolStateDidChangeMaskOverlay() = 0;
    virtual void toolStateDidChangeCropping() = 0;
    virtual void toolStateDidChangeHoverHighlight() = 0;
    virtual void toolStateDidChangeSelectedMask() = 0;

protected:
    ToolStateHost() = default;
    ToolStateHost(const ToolStateHost&) = default;
    ToolStateHost& operator=(const ToolStateHost&) = default;
};

// The mask chip under the pointer: a local by identifier, or the photo's foreground
// subject as a whole (`subject` set; the identifier is then not looked at).
struct HoverTarget {
    std::string localID;
    bool subject = false;

    static HoverTarget mask(std::string id) { return {std::move(id), false}; }
    static HoverTarget foregroundSubject() { return {{}, true}; }
    bool isSubject() const { return subject; }

    friend bool operator==(const HoverTarget& a, const HoverTarget& b) {
        return a.subject == b.subject && (a.subject || a.localID == b.localID);
    }
};

// Where a colour taken by the range-colour picker goes: the selected term (a colour
// mask) or the selected local's own range restriction.
enum class RangeColorSampleSink { selectedColorTerm, localRangeMask };

class ToolState : public QObject {
    Q_OBJECT
public:
    explicit ToolState(QObject* parent = nullptr) : QObject(parent) {}

    void attach(std::weak_ptr<ToolStateHost> host) { host_ = std::move(host); }

    bool cropping() const { return cropping_; }
    bool showMaskOverlay() const { return showMaskOverlay_; }
    bool placingSpot() const { return placingSpot_; }
    const std::optional<NormPoint>& pendingSpotTarget() const { return pendingSpotTarget_; }
    bool samplingRangeColor() const { return samplingRangeColor_; }
    const std::optional<RangeColorSampleSink>& rangeColorSampleSink() const { return rangeColorSampleSink_; }
    SpotMode spotMode() const { return spotMode_; }
    bool placingEye() const { return placingEye_; }
    bool samplingWB() const { return samplingWB_; }
    bool placingSharpenObject() const { return placingSharpenObject_; }
    bool detectingEyes() const { return detectingEyes_; }
    bool detectingSubject() const { return detectingSubject_; }
    bool analyzingAuto() const { return analyzingAuto_; }
    const std::optional<AppliedAutoAdjust>& activeAutoKind() const { return activeAutoKind_; }
    const std::optional<HoverTarget>& hoverHighlight() const { return hoverHighlight_; }
    const std::optional<std::string>& selectedMaskID() const { return selectedMaskID_; }
    int selectedMaskTermIndex() const { return selectedMaskTermIndex_; }

    // The index of the selected local in the host's recipe; nothing when no local has
    // the selected identifier (or there is no host).
    std::optional<std::ptrdiff_t> selectedMaskIndex() const;
    // The same against a recipe the caller already holds.
    std::optional<std::ptrdiff_t> selectedMaskIndex(const EditRecipe& recipe) const;
    // A tool owns clicks on the preview.
    bool previewClickModeActive() const {
        return cropping_ || samplingWB_ || placingEye_ || placingSharpenObject_ || placingSpot_ || samplingRangeColor_;
    }

    void setCropping(bool value);
    void setShowMaskOverlay(bool value);
    void setPlacingSpot(bool value);
    void setPendingSpotTarget(std::optional<NormPoint> value);
    void setSamplingRangeColor(bool value);
    void setRangeColorSampleSink(std::optional<RangeColorSampleSink> value);
    void setSpotMode(SpotMode value);
    void setPlacingEye(bool value);
    void setSamplingWB(bool value);
    void setPlacingSharpenObject(bool value);
    void setDetectingEyes(bool value);
    void setDetectingSubject(bool value);
    void setAnalyzingAuto(bool value);
    void setActiveAutoKind(std::optional<AppliedAutoAdjust> value);
    void setHoverHighlight(std::optional<HoverTarget> value);
    // A new selection first puts the term back to 0 and ends range-colour sampling,
    // then tells the host, so that what the host does sees the final state.
    void setSelectedMaskID(std::optional<std::string> value);
    // A new term ends range-colour sampling: a picked colour never lands elsewhere.
    void setSelectedMaskTermIndex(int value);

signals:
    void toolModesChanged(); // any click tool, the overlay, cropping or a busy flag
    void activeAutoKindChanged();
    void hoverHighlightChanged();
    void selectedMaskChanged(); // identifier or term index

private:
    template <class T> bool assign(T& field, T value) {
        if (field == value) return false;
        field = std::move(value);
        return true;
    }
    std::shared_ptr<ToolStateHost> host() const { return host_.lock(); }

    bool cropping_ = false;
    bool showMaskOverlay_ = false;
    bool placingSpot_ = false;
    std::optional<NormPoint> pendingSpotTarget_;
    bool samplingRangeColor_ = false;
    std::optional<RangeColorSampleSink> rangeColorSampleSink_;
    SpotMode spotMode_ = SpotMode::heal;
    bool placingEye_ = false;
    bool samplingWB_ = false;
    bool placingSharpenObject_ = false;
    bool detectingEyes_ = false;
    bool detectingSubject_ = false;
    bool analyzingAuto_ = false;
    std::optional<AppliedAutoAdjust> activeAutoKind_;
    std::optional<HoverTarget> hoverHighlight_;
    std::optional<std::string> selectedMaskID_;
    int selectedMaskTermIndex_ = 0;
    std::weak_ptr<ToolStateHost> host_;
};

} // namespace vesk
