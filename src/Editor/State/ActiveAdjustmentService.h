#pragma once
// Where a develop adjustment is read from and written to: the selected mask's own
// adjustments when a mask is selected, otherwise the global ones, so that one control
// edits either without knowing which. Every control of the inspector, the Quick
// Finish sliders, the agent's adjustment tools and the launch switches write through
// here. Owns no recipe: it reads the recipe from the edit session and the selection
// from the tool state, and hands every change back as one edit through the session's
// road. A routed write captures the mask's identifier and finds the mask again
// inside the commit; a mask that is gone by then leaves the recipe unchanged.
//
// Values are written as handed in (ranges are the controls' business), except that a
// non-finite value is refused: it would poison the saved recipe.
//
// The selected HSL band and curve channel live here, not in a view, so they survive
// leaving and re-entering the editor, mask changes and photo switches.
//
// Main thread only; the session and the tool state outlive the service.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "Editor/Recipe/EditSession.h"
#include "Editor/Tools/ToolState.h"
#include "Engine/Recipe/AdjustmentDescriptor.h"
#include "Engine/Recipe/EditRecipe.h"

namespace vesk {

// The nineteen scalar members of GlobalAdjustments, in descriptor table order.
enum class AdjustmentScalar {
#define VESK_SCALAR_ENUMERATOR(field, ...) field,
    VESK_GLOBAL_SLIDERS(VESK_SCALAR_ENUMERATOR)
#undef VESK_SCALAR_ENUMERATOR
};
// The table row of `scalar`.
const AdjustmentDescriptor& scalarDescriptor(AdjustmentScalar scalar);

enum class ColorComponent { hue, saturation, luminance };

class ActiveAdjustmentService : public QObject {
    Q_OBJECT
public:
    using Band = HSLAdjustments::Band;
    using Channel = ToneCurveAdjustments::Channel;
    using Zone = ColorGradingAdjustments::Zone;

    ActiveAdjustmentService(EditSession& session, const ToolState& tools, QObject* parent = nullptr);

    Band selectedHSLBand() const { return selectedHSLBand_; }
    void setSelectedHSLBand(Band band);
    Channel selectedCurveChannel() const { return selectedCurveChannel_; }
    void setSelectedCurveChannel(Channel channel);

    // --- Reads of the active target -------------------------------------------------
    // The active target's adjustments, as they are in the mounted recipe now (valid
    // until the recipe changes; copy to keep).
    const GlobalAdjustments& activeAdjustments() const;
    double adjustmentValue(AdjustmentScalar scalar) const;
    double hslValue(ColorComponent component) const;
    double colorGradeValue(Zone zone, ColorComponent component) const;
    double colorGradeBlending() const;
    double colorGradeBalance() const;
    ToneCurveChannel activeCurveChannel(Channel channel) const;
    // "Mask: <name>" or "Global".
    std::string activeEditTargetLabel() const;

    // --- Routed writes (one edit road pass each) -------------------------------------
    void setAdjustmentValue(AdjustmentScalar scalar, double value);
    // The same for a field of the descriptor table named by its key path.
    void setAdjustmentValue(const AdjustmentKeyPath& path, double value);
    void resetAdjustment(AdjustmentScalar scalar);
    void resetAdjustments(const std::vector<AdjustmentScalar>& scalars);
    void resetAdjustments(const std::vector<AdjustmentKeyPath>& paths);
    void setHSLValue(ColorComponent component, double value);
    void setColorGradeValue(Zone zone, ColorComponent component, double value);
    void setColorGradeBlending(double value);
    void setColorGradeBalance(double value);
    void resetColorGrading();
    void updateCurve(const std::function<void(ToneCurveChannel&)>& edit);
    void resetAllCurves();

    // --- Unrouted writes (the agent's tools) -----------------------------------------
    void setGlobalAdjustmentValue(AdjustmentScalar scalar, double value);
    void setGlobalAdjustmentValue(const AdjustmentKeyPath& path, double value);
    // The first local with identifier `id`; none: nothing changes.
    void setAdjustmentValue(AdjustmentScalar scalar, double value, const std::string& id);
    void setAdjustmentValue(const AdjustmentKeyPath& path, double value, const std::string& id);

    // Every routed write goes through this: one edit of the active target.
    void mutateActiveAdjustments(const std::function<void(GlobalAdjustments&)>& edit);

signals:
    void selectedHSLBandChanged();
    void selectedCurveChannelChanged();

private:
    // The selected local's index when it names a local of `recipe`.
    std::optional<std::ptrdiff_t> activeMaskIndex(const EditRecipe& recipe) const;

    EditSession& session_;
    const ToolState& tools_;
    Band selectedHSLBand_ = Band::red;
    Channel selectedCurveChannel_ = Channel::master;
};

} // namespace vesk
