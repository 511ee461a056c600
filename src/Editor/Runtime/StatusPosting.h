#pragma once
// How services talk to the editor's one status line.
//
// StatusPosting is the interface every posting service sees (the editor state
// implements it, the host interfaces of export, presets and assists inherit it).
// StatusLifetime holds the two standard lifetimes. A persistent text (lifetime
// nothing) is for progress and failures; it stays until replaced or cleared.
//
// Everything here is main thread only; background work hops to the main queue first.

#include <optional>
#include <string>

namespace vesk {

struct StatusLifetime {
    StatusLifetime() = delete;
    // Results, confirmations and soft failures; the default of postStatus(text).
    static constexpr double successInfo = 3.5;
    // One applied step (automatic tone applied, preset applied, colour sampled, ...).
    static constexpr double appliedStep = 1.5;
};

class StatusPosting {
public:
    virtual ~StatusPosting() = default;

    // Shows `message` (nothing clears the line). `expiresAfter` is a lifetime in
    // seconds after which the text is withdrawn, but only if it is still the one shown;
    // nothing means it stays until something replaces or clears it. A new post cancels
    // the previous post's pending expiry.
    virtual void postStatus(std::optional<std::string> message, std::optional<double> expiresAfter) = 0;

    // postStatus(message, StatusLifetime::successInfo). Not overridable; an implementer
    // that overrides the two-argument form adds `using StatusPosting::postStatus;` so
    // that this form stays visible on the derived class.
    void postStatus(std::string message) {
        postStatus(std::optional<std::string>(std::move(message)), StatusLifetime::successInfo);
    }

protected:
    StatusPosting() = default;
    StatusPosting(const StatusPosting&) = default;
    StatusPosting& operator=(const StatusPosting&) = default;
};

} // namespace vesk
