#pragma once
// What the social sign-in needs of a browser sign-in: open an authorize address and
// hand back the callback address the browser was sent to. The sign-in window's web
// authentication session implements it; tests answer with a function.
//
// Contract for implementers:
//   - authenticate() is called on the main thread; `completion` runs on the main
//     thread exactly once; an attempt that cannot start may complete before
//     authenticate() returns.
//   - At most one attempt at a time: a second call while one runs completes with
//     cannotStart and leaves the first alone.
//   - A stop request on `stop`, or cancel(), ends the attempt with `cancelled`; so does
//     the user closing the browser. Any other failure to sign in in the browser
//     (nothing to present over, the browser cannot be opened, no address came back)
//     is `cannotStart`.
//   - The callback address is handed back unchecked, as text: its state and code are
//     checked by the social sign-in.

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include <QUrl>

#include "Platform/Foundation/Expected.h"

namespace vesk::zavon {

enum class WebAuthenticationFailure {
    cancelled,   // the user closed the browser, cancel(), or the caller's stop
    cannotStart, // another attempt runs, nothing to present over, the browser failed
};

class WebAuthenticating {
public:
    using Completion = std::function<void(Expected<std::string, WebAuthenticationFailure>)>;

    virtual ~WebAuthenticating() = default;
    virtual void authenticate(const QUrl& authorizeURL, std::string_view callbackScheme, std::stop_token stop,
                              Completion completion) = 0;
    // Ends the attempt in progress with `cancelled`; nothing when idle.
    virtual void cancel() = 0;
};

// A WebAuthenticating made of one function (tests, simple callers); cancel() does nothing.
class FunctionWebAuthenticating final : public WebAuthenticating {
public:
    using Function = std::function<void(const QUrl&, std::string_view, std::stop_token, Completion)>;
    explicit FunctionWebAuthenticating(Function function) : function_(std::move(function)) {}
    void authenticate(const QUrl& authorizeURL, std::string_view callbackScheme, std::stop_token stop,
                      Completion completion) override {
        function_(authorizeURL, callbackScheme, std::move(stop), std::move(completion));
    }
    void cancel() override {}

private:
    Function function_;
};

} // namespace vesk::zavon
