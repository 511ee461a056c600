#pragma once
// The one place that turns a local mask into what the user reads: the localised name of
// its kind, the symbol that stands for the kind, the label of a named mask ("Sky (Brush)")
// and the warning beside a subtract operand whose vision mask is empty or failed. Every
// view that names a mask goes through here. Pure functions with no state; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "Engine/MaskRender/VisionMaskResult.h"
#include "Engine/Recipe/LocalAdjustment.h"
#include "Engine/Recipe/MaskAlgebra.h"
#include "Localization/L10n.h"

namespace vesk::MaskPresentation {

// The localised display name of a kind ("Radial", "Subject", ...), comment "Mask kind".
std::string kindLabel(StoredMaskKind kind);
std::string kindLabel(const MaskSpec& spec);

// The symbol image name of a kind ("circle.dashed", ...): of the mask's kind, or of the
// kind of the local's primary mask.
std::string_view symbolName(StoredMaskKind kind);
std::string_view symbolName(const MaskSpec& spec);
std::string_view symbolName(const LocalAdjustment& local);

// The kind label alone when the stored name is exactly the kind's English display name,
// else "name (kind)". A name the editor gives new masks of the local's own kind is shown
// translated; any other name (a system name of another kind too) exactly as stored.
std::string label(const LocalAdjustment& local);
// The same in a named locale rather than the current one.
std::string label(const LocalAdjustment& local, LocaleID locale);

// The English warning for one operand: only a subtract operand of kind subject, person
// or face whose result is unavailable, or empty while the operand is not inverted.
std::optional<std::string_view> combinationWarningKey(const MaskSpec& spec, MaskOp op, const VisionMaskResult& result);
// That warning localised (comment "Vision subtract no-op"); nothing when there is none.
std::optional<std::string> combinationWarning(const MaskSpec& spec, MaskOp op, const VisionMaskResult& result);
std::optional<std::string> combinationWarning(const MaskSpec& spec, MaskOp op, const VisionMaskResult& result,
                                              LocaleID locale);

} // namespace vesk::MaskPresentation
