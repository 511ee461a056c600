#pragma once
// The published state of the last update check, and the updater's two refusals.

#include <optional>
#include <string>

#include "ZavonUpdate/UpdateEngine/UpdateError.h"

namespace vesk {

struct ZavonUpdateCheckState {
    enum class Kind { failed, idle, checking, unauthenticated, sessionExpired, upToDate, updateAvailable };
    Kind kind = Kind::idle;
    std::string text; // failed only: the error's description

    static ZavonUpdateCheckState failed(std::string text) { return {Kind::failed, std::move(text)}; }
    static ZavonUpdateCheckState of(Kind kind) { return {kind, {}}; }
    bool operator==(const ZavonUpdateCheckState&) const = default;
};

// A short name for logs and tests: "failed(TEXT)", "idle", "checking", ….
std::string stateName(const ZavonUpdateCheckState& state);

// The updater's refusals of a check, as errors of their own domain (codes 0 and 1).
enum class ZavonUpdateCheckError { unauthenticated = 0, sessionExpired = 1 };

inline constexpr std::string_view kZavonUpdateCheckErrorDomain = "app.zavon.update.check";

// The text from the package's table ("update.error.sign_in_required", "update.error.session_expired").
std::string errorDescription(ZavonUpdateCheckError error);
UpdateError toUpdateError(ZavonUpdateCheckError error);
std::optional<ZavonUpdateCheckError> asUpdateCheckError(const UpdateError& error);

} // namespace vesk
