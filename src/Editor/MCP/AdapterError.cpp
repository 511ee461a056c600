/*
 * Builds the three texts of each editor refusal from its kind and the data it carries. The
 * factories fill the fields: the not-committed case is the only one that also sets a sidecar path
 * and a rollback flag. auditCode gives a stable short code. description embeds every detail.
 * clientMessage reuses description except for the two persistence kinds.
 */
#include "Editor/MCP/AdapterError.h"

namespace vesk::editor_mcp {

// The only factory that fills sidecar_ and rolledBack_. Every other case keeps an empty path and
// false, and the defaulted equality compares these fields as well.
AdapterError AdapterError::persistenceNotCommitted(std::filesystem::path sidecar, std::string reason,
                                                   bool rolledBack) {
    AdapterError error(Kind::persistenceNotCommitted, std::move(reason));
    error.sidecar_ = std::move(sidecar);
    error.rolledBack_ = rolledBack;
    return error;
}

// The two persistence kinds use dotted codes and the rest use hyphens. For example,
// persistenceNotCommitted yields "persistence.write-failed".
std::string AdapterError::auditCode() const {
    switch (kind_) {
    case Kind::unknownTool:
        return "unknown-tool";
    case Kind::unknownResource:
        return "unknown-resource";
    case Kind::unknownPreset:
        return "unknown-preset";
    case Kind::unknownAdjustment:
        return "unknown-adjustment";
    case Kind::badArgument:
        return "bad-argument";
    case Kind::persistenceUnavailable:
        return "persistence.unavailable";
    case Kind::persistenceNotCommitted:
        return "persistence.write-failed";
    case Kind::noSelection:
        return "no-selection";
    case Kind::imageNotReady:
        return "image-not-ready";
    case Kind::preparedWriteContextInvalidated:
        return "context-invalidated";
    }
    // Reached only by a Kind value outside the enumerators, which is reported as a bad argument.
    return "bad-argument";
}

// The kinds built with a payload append it verbatim. The three kinds built without one return
// fixed text. The not-committed case adds the sidecar path and the outcome of the rollback.
std::string AdapterError::description() const {
    switch (kind_) {
    case Kind::unknownTool:
        return "Unknown tool: " + payload_;
    case Kind::unknownResource:
        return "Unknown resource: " + payload_;
    case Kind::unknownPreset:
        return "No preset matching " + payload_ + " — call list_presets first.";
    case Kind::unknownAdjustment:
        return "Unknown adjustment '" + payload_ + "' — call set_adjustment with a name listed in its description.";
    case Kind::badArgument:
        return "Bad argument: " + payload_;
    case Kind::persistenceUnavailable:
        return "Persistence unavailable (persistence=unavailable): " + payload_;
    case Kind::persistenceNotCommitted:
        return "Persistence not committed (persistence=write-failed; durable=false; sidecar=" + sidecar_.string() +
               "; " +
               (rolledBack_ ? "the in-memory recipe was rolled back" : "a newer in-memory edit prevented rollback") +
               "): " + payload_;
    case Kind::noSelection:
        return "No selected photo — select or load a photo before calling a write tool.";
    case Kind::imageNotReady:
        return "Selected photo is not ready (decode=not-ready) — wait for decoding to finish or select a decodable "
               "photo.";
    case Kind::preparedWriteContextInvalidated:
        return "Prepared write target changed (ok=false, persistence=not-attempted, durable=false, "
               "commit=context-invalidated) — read the current selection and retry.";
    }
    // Empty text for a Kind value outside the enumerators.
    return {};
}

// The two persistence kinds get their own text without payload_ or sidecar_. Every other kind
// returns description() unchanged, so unknownTool("x") reads "Unknown tool: x" in both places.
std::string AdapterError::clientMessage() const {
    switch (kind_) {
    case Kind::persistenceUnavailable:
        return "Persistence unavailable (persistence=unavailable) — the selected image's recipe can't be saved right "
               "now.";
    case Kind::persistenceNotCommitted:
        return std::string("Persistence not committed (persistence=write-failed; durable=false) — the sidecar write "
                           "failed and ") +
               (rolledBack_ ? "the in-memory recipe was restored" : "a newer in-memory edit was kept") + ".";
    default:
        return description();
    }
}

} // namespace vesk::editor_mcp
