#pragma once
// The one error value of the update side: the engine's failures and the updater's own
// refusals alike. An error may carry the error beneath it (a download that failed
// because its connection failed), so a reader can walk the chain as far as it wants.

#include <memory>
#include <string>
#include <string_view>

namespace vesk {

// The engine's own domain and its codes.
inline constexpr std::string_view kUpdateEngineErrorDomain = "app.zavon.update.engine";

namespace UpdateEngineCode {
inline constexpr int noUpdateFound = 1001;  // the feed holds nothing newer
inline constexpr int feedFailed = 2001;     // the feed answered outside 2xx, or could not be reached
inline constexpr int feedUnreadable = 2002; // malformed, a DTD, or larger than the limit
inline constexpr int downloadFailed = 3001; // the download could not be fetched or kept
} // namespace UpdateEngineCode

struct UpdateError {
    std::string domain;
    int code = 0;
    std::string description; // already translated; what a user may be shown
    int httpStatus = -1;     // the HTTP status behind it, -1 for none
    std::shared_ptr<const UpdateError> underlying;

    static UpdateError engine(int code, std::string description, int httpStatus = -1) {
        return UpdateError{std::string(kUpdateEngineErrorDomain), code, std::move(description), httpStatus, nullptr};
    }
    // This error with `inner` beneath it.
    UpdateError over(UpdateError inner) const {
        UpdateError outer = *this;
        outer.underlying = std::make_shared<const UpdateError>(std::move(inner));
        return outer;
    }
    bool isEngine(int engineCode) const { return domain == kUpdateEngineErrorDomain && code == engineCode; }
};

} // namespace vesk
