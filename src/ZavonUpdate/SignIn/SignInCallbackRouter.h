#pragma once
// Where the browser's answer to a sign-in arrives. The browser hands an address of the
// callback scheme to `vesk --sign-in-callback`, which passes its text to the running
// editor; the editor gives it to this router, which hands it to the one waiting attempt
// whose `state` it names. Anything else is ignored and leaves one log line with its
// reason, never with the address, its code or its state; the waiting attempt is not
// disturbed. An answer is taken once: the attempt stops waiting as it is handed over.
//
// Main thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

class SignInCallbackRouter {
public:
    // Longer answers are refused before anything reads them.
    static constexpr std::size_t kMaxLength = 8 * 1024;

    enum class Outcome { taken, noAttempt, stateMismatch, malformed, tooLong };
    // "no-attempt", "state-mismatch", "malformed", "too-long" ("taken" for taken).
    static std::string_view reasonName(Outcome outcome);

    using Receiver = std::function<void(std::string address)>;
    using Ticket = std::uint64_t;

    // The process's router.
    static SignInCallbackRouter& shared();

    // Waits for an answer of `scheme` whose "state" item is `state`; `receiver` gets its
    // text at most once.
    Ticket wait(std::string scheme, std::string state, Receiver receiver);
    // Stops waiting (nothing when the ticket was already answered or withdrawn).
    void stopWaiting(Ticket ticket);
    bool isWaiting() const { return !waiting_.empty(); }

    Outcome deliver(std::string_view address);

private:
    struct Waiting {
        Ticket ticket;
        std::string scheme;
        std::string state;
        Receiver receiver;
    };
    Outcome route(std::string_view address);

    std::vector<Waiting> waiting_;
    Ticket nextTicket_ = 1;
};

} // namespace vesk
