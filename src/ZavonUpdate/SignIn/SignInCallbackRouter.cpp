/*
 * Routes a sign-in callback address to the one waiting attempt it belongs to. `deliver` calls
 * `route` and logs every outcome other than taken, by reason name only. `route` refuses the
 * address at the first failed check, in this order: too long, nobody waiting, strict parsing fails
 * or there is no scheme, nobody waits for that scheme, not exactly one non-empty state item, and
 * no waiting entry whose scheme and state both match. A matched entry is erased from `waiting_`
 * before its receiver runs, so the receiver can call `wait` or `stopWaiting` without disturbing
 * the search.
 */
#include "ZavonUpdate/SignIn/SignInCallbackRouter.h"

#include <algorithm>

#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <fmt/format.h>

#include "Platform/Log/Log.h"

namespace vesk {

// A value outside the listed enumerators falls through the switch and reads as "malformed".
std::string_view SignInCallbackRouter::reasonName(Outcome outcome) {
    switch (outcome) {
    case Outcome::taken: return "taken";
    case Outcome::noAttempt: return "no-attempt";
    case Outcome::stateMismatch: return "state-mismatch";
    case Outcome::malformed: return "malformed";
    case Outcome::tooLong: return "too-long";
    }
    return "malformed";
}

// A function-local static, built on the first call and shared by every later caller.
SignInCallbackRouter& SignInCallbackRouter::shared() {
    static SignInCallbackRouter router;
    return router;
}

// Each call takes the next number from 1 upward, so a withdrawn or answered ticket matches nothing
// later. Several entries may share a scheme and state; `route` answers the earliest of them.
SignInCallbackRouter::Ticket SignInCallbackRouter::wait(std::string scheme, std::string state, Receiver receiver) {
    const Ticket ticket = nextTicket_++;
    waiting_.push_back({ticket, std::move(scheme), std::move(state), std::move(receiver)});
    return ticket;
}

// A ticket that matches nothing leaves `waiting_` as it was.
void SignInCallbackRouter::stopWaiting(Ticket ticket) {
    std::erase_if(waiting_, [ticket](const Waiting& w) { return w.ticket == ticket; });
}

SignInCallbackRouter::Outcome SignInCallbackRouter::deliver(std::string_view address) {
    const Outcome outcome = route(address);
    if (outcome != Outcome::taken)
        log::named("app.zavon.update.auth").info(fmt::format("web-auth-callback-ignored reason={}", reasonName(outcome)));
    return outcome;
}

SignInCallbackRouter::Outcome SignInCallbackRouter::route(std::string_view address) {
    // The size is checked before any parsing: an 8192-byte address passes and an 8193-byte one is
    // refused.
    if (address.size() > kMaxLength) return Outcome::tooLong;
    if (waiting_.empty()) return Outcome::noAttempt;

    const QUrl url(QString::fromUtf8(address.data(), qsizetype(address.size())), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return Outcome::malformed;
    const std::string scheme = url.scheme().toStdString();
    // Only the schemes someone waits for are answers at all.
    if (std::none_of(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.scheme == scheme; }))
        return Outcome::malformed;
    const QUrlQuery query(url);
    const auto states = query.allQueryItemValues(QStringLiteral("state"), QUrl::FullyDecoded);
    // "?state=a&state=b" gives two values and "?state=" gives one empty value; both read as
    // malformed.
    if (states.size() != 1 || states.front().isEmpty()) return Outcome::malformed;
    const std::string state = states.front().toStdString();

    auto it = std::find_if(waiting_.begin(), waiting_.end(),
                           [&](const Waiting& w) { return w.scheme == scheme && w.state == state; });
    if (it == waiting_.end()) return Outcome::stateMismatch;
    // Taken once: the attempt stops waiting before it hears the answer.
    Receiver receiver = std::move(it->receiver);
    waiting_.erase(it);
    receiver(std::string(address));
    return Outcome::taken;
}

} // namespace vesk
